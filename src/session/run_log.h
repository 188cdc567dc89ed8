#pragma once
// The installer's log: a line per step of every run of either program, appended to one file of the user's,
// so that a failed unattended run leaves something to send to support.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "session/worker_message.h"

namespace vexto::session {

class RunLog {
 public:
  // Keeps nothing.
  RunLog() = default;
  // Appends to path, making its folder. With rotate, a file that has reached 1 MiB is first moved to
  // "{path}.1", replacing the one before. files and clock outlive the log and its copies.
  RunLog(platform::FileSystem& files, platform::Threads& clock, std::filesystem::path path,
         std::string program, bool rotate);

  // The file written, none when nothing is kept.
  std::optional<std::filesystem::path> path() const;
  // "{UTC time} {program} {what}" as one line: its line breaks written as "\n", user names, passwords and
  // query strings of addresses left out. From any thread; a line that cannot be written is lost, the run
  // goes on.
  void write(std::string_view what) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // copies write to the same file, one line at a time
};

inline constexpr std::uint64_t RUN_LOG_ROTATE_BYTES = 1 << 20;
inline constexpr std::string_view RUN_LOG_NAME = "installer.log";

// The log of one run: at chosen (never rotated: the file is the user's), else installer.log in the system's
// log folder; nothing when the system has none.
RunLog openRunLog(platform::FileSystem& files, platform::System& system, platform::Threads& clock,
                  std::string program, const std::optional<std::filesystem::path>& chosen);

// The text without what a log must not hold: "scheme://user:password@host" keeps "scheme://***@host", and an
// address's query string (a signed download link's token) becomes "?***".
std::string withoutSecrets(std::string_view text);

// Writes a line when an installation's progress reaches a new step (progressStep), not for each piece.
class StepLog {
 public:
  explicit StepLog(RunLog log) : log_(std::move(log)) {}
  void note(const Progress& progress);

 private:
  RunLog log_;
  std::string step_;
};

}  // namespace vexto::session
