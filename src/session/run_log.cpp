#include "session/run_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/text.h"
#include "session/texts.h"

namespace vexto::session {

namespace fs = std::filesystem;

struct RunLog::Shared {
  Shared(platform::FileSystem& f, platform::Threads& c, fs::path p, std::string name)
      : files(f), clock(c), path(std::move(p)), program(std::move(name)) {}
  platform::FileSystem& files;
  platform::Threads& clock;
  fs::path path;
  std::string program;
  std::mutex mutex;
};

namespace {

std::string utcTime(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(at);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

void rotate(platform::FileSystem& files, const fs::path& path) {
  std::error_code error;
  const auto file = files.openFileForReading(path, error);
  std::uint64_t size = 0;
  if (!file || file->size(size) || size < RUN_LOG_ROTATE_BYTES) return;
  const fs::path older = platform::joinPath(path.parent_path(), platform::pathToText(path.filename()) + ".1");
  (void)files.removeFile(older);
  (void)files.renamePath(path, older);
}

// Where an address's user and password end, and its host begins: at the first of these.
bool endsAddress(char32_t c) {
  return c <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65);  // CJK and full-width punctuation
}

}  // namespace

RunLog::RunLog(platform::FileSystem& files, platform::Threads& clock, fs::path path, std::string program,
               bool rotateFull)
    : shared_(std::make_shared<Shared>(files, clock, std::move(path), std::move(program))) {
  if (shared_->path.has_parent_path()) (void)files.createDirectories(shared_->path.parent_path());
  if (rotateFull) rotate(files, shared_->path);
}

std::optional<fs::path> RunLog::path() const {
  if (!shared_) return std::nullopt;
  return shared_->path;
}

void RunLog::write(std::string_view what) const {
  if (!shared_) return;
  std::string line = utcTime(shared_->clock.wallClock()) + " " + shared_->program + " ";
  for (const char c : withoutSecrets(what)) {
    if (c == '\r') continue;
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  const std::lock_guard<std::mutex> hold(shared_->mutex);
  std::error_code error;
  // Opened for each line: nothing stays open, and another run's lines fall between ours.
  const auto file = shared_->files.openFileForWriting(shared_->path, platform::WriteMode::Append, error);
  if (!file) return;
  (void)file->write(line);
  (void)file->close();
}

RunLog openRunLog(platform::FileSystem& files, platform::System& system, platform::Threads& clock,
                  std::string program, const std::optional<fs::path>& chosen) {
  if (chosen) return RunLog(files, clock, *chosen, std::move(program), false);
  const std::optional<fs::path> dir = system.logDirectory();
  if (!dir) return {};
  return RunLog(files, clock, platform::joinPath(*dir, RUN_LOG_NAME), std::move(program), true);
}

std::string withoutSecrets(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) break;
    std::size_t at = scheme + 3;
    out.append(text.substr(i, at - i));
    // The authority: up to the path, the query, the fragment or the end of the address.
    std::size_t end = at;
    std::size_t userEnd = std::string_view::npos;
    for (std::size_t j = at; j < text.size();) {
      std::size_t next = j;
      const char32_t c = text::decodeOne(text, next);
      if (endsAddress(c) || c == '/' || c == '?' || c == '#') break;
      if (c == '@') userEnd = j;
      j = end = next;
    }
    if (userEnd != std::string_view::npos) {
      out += "***";
      at = userEnd;
    }
    out.append(text.substr(at, end - at));
    // The rest of the address; its query string goes.
    std::size_t j = end;
    bool query = false;
    while (j < text.size()) {
      std::size_t next = j;
      const char32_t c = text::decodeOne(text, next);
      if (endsAddress(c)) break;
      if (c == '?' && !query) {
        query = true;
        out += "?***";
      }
      if (!query) out.append(text.substr(j, next - j));
      j = next;
    }
    i = j;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

void StepLog::note(const Progress& progress) {
  const std::string_view step = progressStep(progress.text);
  if (step == step_) return;
  step_ = std::string(step);
  log_.write(step_);
}

}  // namespace vexto::session
