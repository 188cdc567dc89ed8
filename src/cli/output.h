#pragma once
// What every console command prints: JSON on standard output (keys in the order written), failures as
// JSON or as one line on standard error.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vexto::cli {

using Json = nlohmann::ordered_json;

// How a command in --json mode reports a failure: {"error": …}, or install's {"event":"error","message": …}.
enum class ErrorForm { Object, Event };

// The value on one line; any text that is not UTF-8 is replaced rather than failing the dump.
std::string jsonLine(const Json& value);
Json optionalJson(const std::optional<std::string>& text);

// Prints the failure in the command's form and returns its exit status (exitStatusOf(kind)).
int fail(std::string_view message, bool json, ErrorForm form = ErrorForm::Object,
         ErrorKind kind = ErrorKind::Other);
// The same for a failed Result, whose kind decides the exit status.
template <class T>
int fail(const Result<T>& failed, bool json, ErrorForm form = ErrorForm::Object) {
  return fail(failed.error(), json, form, failed.errorKind());
}

}  // namespace vexto::cli
