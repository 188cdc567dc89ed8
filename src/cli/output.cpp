/*
 * Shapes command results as JSON and turns failures into a logged message, printed output and an
 * exit status.
 */
#include "cli/output.h"

#include "cli/cli.h"

namespace vexto::cli {

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// An absent text becomes null, so the key stays in the object.
Json optionalJson(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

int exitStatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Running:
      return EXIT_SKETCHUP_RUNNING;
    case ErrorKind::Locked:
      return EXIT_FOLDER_LOCKED;
    default:
      return EXIT_FAILED;
  }
}

int fail(std::string_view message, bool json, ErrorForm form, ErrorKind kind) {
  logLine("失败：" + std::string(message));
  if (!json) {
    writeErr(std::string(message) + "\n");
  } else if (form == ErrorForm::Event) {
    // Failures in JSON mode go to standard output, where the reader expects results.
    writeJsonOut(jsonLine({{"event", "error"}, {"message", message}}));
  } else {
    writeJsonOut(jsonLine({{"error", message}}));
  }
  return exitStatusOf(kind);
}

}  // namespace vexto::cli
