#include "cli/output.h"

#include "cli/cli.h"

namespace vexto::cli {

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json optionalJson(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

int fail(std::string_view message, bool json, ErrorForm form) {
  if (!json) {
    writeErr(std::string(message) + "\n");
  } else if (form == ErrorForm::Event) {
    writeOut(jsonLine({{"event", "error"}, {"message", message}}));
  } else {
    writeOut(jsonLine({{"error", message}}));
  }
  return EXIT_FAILED;
}

}  // namespace vexto::cli
