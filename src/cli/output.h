#pragma once
// What every console command prints: JSON on standard output (keys in the order written), failures as
// JSON or as one line on standard error.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexto::cli {

using Json = nlohmann::ordered_json;

// How a command in --json mode reports a failure: {"error": …}, or install's {"event":"error","message": …}.
enum class ErrorForm { Object, Event };

// The value on one line; any text that is not UTF-8 is replaced rather than failing the dump.
std::string jsonLine(const Json& value);
Json optionalJson(const std::optional<std::string>& text);

// Prints the failure in the command's form and returns EXIT_FAILED.
int fail(std::string_view message, bool json, ErrorForm form = ErrorForm::Object);

}  // namespace vexto::cli
