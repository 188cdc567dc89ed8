// query and install: the version query and the whole installation, as the window does them.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "api/download.h"
#include "api/version_client.h"
#include "cli/cli.h"
#include "detect/detect.h"
#include "main/install_worker.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::cli {

namespace {

using Json = nlohmann::ordered_json;

// "ins-" and 16 lower-case hexadecimal digits, made afresh for each run like the window's.
std::string makeCliInstallId() {
  std::random_device random;
  // Each random() call gives 32 bits: one fills the upper half, the other the lower. The cast must
  // come before the shift, because shifting a 32-bit value by 32 is undefined.
  const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  // Sixteen digits and the terminating zero. The format pads with zeros, so a value of 0x2a still
  // gives sixteen digits, ending in 2a.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return std::string("ins-") + digits;
}

// Used by both commands; each call makes a new install id.
Result<api::PackageInfo> queryVersion() {
  const std::string base = api::serviceBaseUrl(platform::systemPlatform());
  return api::fetchPackageInfo(base, "windows", makeCliInstallId());
}

// An indent of -1 keeps the value on one line, so a reader can take the output line by line.
// Invalid UTF-8 is replaced; the default handler would throw.
std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// 0.85f shows as 0.85, not as the double nearest to the float.
Json fractionJson(const std::optional<float>& fraction) {
  // An unknown fraction is sent as null, so the event keeps its key.
  if (!fraction) return nullptr;
  char buffer[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same float. It
  // adds no terminating zero, so result.ptr marks the end. 0.85f gives "0.85", which stod turns
  // into the double that prints as 0.85.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *fraction);
  return std::stod(std::string(buffer, result.ptr));
}

// Terminal columns a text takes: East Asian wide characters take two.
std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how long the character is: 0x41 gives 1, 0xE4 gives 3. This expects
    // valid UTF-8 and steps over the following bytes unread.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Width is judged by byte length alone: three or more bytes count as two columns, so "下载 5"
    // measures 2 + 2 + 1 + 1 = 6.
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

// Shows progress in one of three ways, fixed at construction: JSON events on standard output,
// plain lines on standard error, or a bar redrawn in place when standard error is a terminal. Call
// finish before writing anything else, so that the text doesn't land on the bar's line.
class ProgressView {
 public:
  explicit ProgressView(bool json) : json_(json), terminal_(!json && stderrIsTerminal()) {}

  // Every message in JSON and line modes; on a terminal only the newest of a batch is drawn.
  void show(const app::Progress& progress, bool newest) {
    if (json_) {
      writeOut(jsonLine(
          {{"event", "progress"}, {"text", progress.text}, {"fraction", fractionJson(progress.fraction)}}));
    } else if (!terminal_) {
      writeErr(percent(progress.fraction) + progress.text + "\n");
    } else if (newest) {
      draw(progress);
    }
  }
  // Writes the line break only if a bar is standing; clearing drawn_ makes a second call do
  // nothing.
  void finish() {
    if (drawn_) writeErr("\n");
    drawn_ = false;
  }

 private:
  static std::string percent(const std::optional<float>& fraction) {
    if (!fraction) return "";
    char buffer[16];
    // Adding 0.5 before the cast rounds to the nearest percent: 0.256 becomes 26.1, then 26. The
    // fixed width of three keeps the text after it from shifting as the number grows.
    std::snprintf(buffer, sizeof buffer, "[%3d%%] ", static_cast<int>(*fraction * 100.0f + 0.5f));
    return buffer;
  }
  void draw(const app::Progress& progress) {
    constexpr int BAR = 30;
    std::string line;
    if (progress.fraction) {
      // A fraction of 0.5 gives 15.5, cut to 15, so 15 '#' and 15 '-'. The clamp keeps both counts
      // between 0 and 30; a negative one would turn into a huge size_t.
      const int filled = std::clamp(static_cast<int>(*progress.fraction * BAR + 0.5f), 0, BAR);
      line.append(1, '[').append(static_cast<std::size_t>(filled), '#');
      line.append(static_cast<std::size_t>(BAR - filled), '-')
          .append("] ")
          .append(percent(progress.fraction));
    }
    line += progress.text;
    const std::size_t width = displayWidth(line);
    // Pad over what the previous, longer line left behind; no escape sequences, so any console copes.
    std::string padded(1, '\r');
    // If the last line took 40 columns and this one takes 34, six spaces wipe the rest. The
    // comparison keeps the unsigned subtraction from wrapping when the new line is longer.
    padded.append(line).append(lastWidth_ > width ? lastWidth_ - width : 0, ' ');
    writeErr(padded);
    lastWidth_ = width;
    drawn_ = true;
  }

  bool json_;
  bool terminal_;
  bool drawn_ = false;
  // Columns of the last drawn text, without its padding.
  std::size_t lastWidth_ = 0;
};

// JSON readers find the error in the same stream as the progress events; otherwise it goes to
// standard error.
int fail(bool json, std::string_view message) {
  if (json)
    writeOut(jsonLine({{"event", "error"}, {"message", message}}));
  else
    writeErr(std::string(message) + "\n");
  return EXIT_FAILED;
}

}  // namespace

int runQuery(const Args& args) {
  const Result<ParsedArgs> parsed = parseArgs(args, {}, {"--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const bool json = parsed->has("--json");
  const Result<api::PackageInfo> info = queryVersion();
  if (!info) {
    // The query prints a single object, so its error has no "event" key, unlike the events of
    // install.
    if (json)
      writeOut(jsonLine({{"error", info.error()}}));
    else
      writeErr(info.error() + "\n");
    return EXIT_FAILED;
  }
  if (json) {
    writeOut(jsonLine({{"version", info->version},
                       {"fileName", info->fileName},
                       {"size", info->size},
                       {"sha256", info->sha256},
                       {"downloadUrl", info->downloadUrl},
                       {"notes", info->notes}}));
  } else {
    std::string text = "最新版本：" + info->version + "\n" + "文件名：" + info->fileName + "\n" + "大小：" +
                       api::formatByteSize(info->size) + "（" + std::to_string(info->size) + " 字节）\n" +
                       "SHA-256：" + info->sha256 + "\n" + "下载地址：" + info->downloadUrl + "\n";
    if (!info->notes.empty()) text += "更新说明：" + info->notes + "\n";
    writeOut(text);
  }
  return EXIT_OK;
}

// Gathers the target folders, refuses to start with none or while SketchUp runs, then starts the
// worker and reads its messages until an InstallResult arrives. That result is the only way out of
// the loop.
int runInstall(const Args& args) {
  const Result<ParsedArgs> parsed = parseArgs(args, {"--to"}, {"--no-detected", "--json"}, 0);
  if (!parsed) return usageError(parsed.error());
  const bool json = parsed->has("--json");
  platform::Platform& system = platform::systemPlatform();

  // The window's selectedTargetDirs: detected targets in order, then the hand-picked folders.
  std::vector<std::filesystem::path> dirs;
  // Runs parallel to dirs: entry i is the version found in folder i, so each push to one needs a
  // push to the other.
  std::vector<std::optional<std::string>> previous;
  const auto listed = [&](const std::filesystem::path& dir) {
    for (const auto& known : dirs)
      if (known == dir) return true;
    return false;
  };
  if (!parsed->has("--no-detected")) {
    for (const detect::InstallTarget& target : detect::detectInstallTargets(system)) {
      dirs.push_back(target.pluginsDir);
      previous.push_back(target.installedVersion);
    }
  }
  for (const std::string& folder : parsed->all("--to")) {
    const std::filesystem::path dir =
        detect::pluginsDirFromPickedFolder(system, platform::pathFromText(folder));
    // A folder already detected keeps its place and known version, and one named twice with --to
    // is taken once.
    if (listed(dir)) continue;
    dirs.push_back(dir);
    previous.push_back(std::nullopt);
  }
  if (dirs.empty()) return fail(json, "请先选择至少一个安装目标");
  if (detect::isSketchUpRunning(system)) return fail(json, "请先退出 SketchUp");

  const Result<api::PackageInfo> info = queryVersion();
  if (!info) return fail(json, info.error());

  auto [sender, receiver] = app::makeChannel<app::WorkerMessage>();
  app::startInstallWorker(app::InstallRequest{sender, *info, dirs, previous});
  ProgressView view(json);
  for (;;) {
    std::vector<app::WorkerMessage> batch;
    while (auto message = receiver.tryReceive()) batch.push_back(std::move(*message));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (const auto* progress = std::get_if<app::Progress>(&batch[i])) {
        // Newest means no other progress follows directly in this batch. With two progress
        // messages and then a result, a terminal draws only the second.
        const bool newest = i + 1 == batch.size() || !std::holds_alternative<app::Progress>(batch[i + 1]);
        view.show(*progress, newest);
      } else if (const auto* result = std::get_if<app::InstallResult>(&batch[i])) {
        // Ends the bar's line before the result or the error is printed.
        view.finish();
        if (!result->lines) return fail(json, result->lines.error());
        if (json) {
          writeOut(jsonLine({{"event", "result"}, {"lines", *result->lines}}));
        } else {
          std::string text;
          for (const std::string& line : *result->lines) text += line + "\n";
          writeOut(text);
        }
        return EXIT_OK;
      }
    }
    // An empty batch is followed by a short wait, so the next message is noticed soon. After a
    // full one the longer wait lets messages gather, which keeps terminal redraws to about twenty
    // a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(batch.empty() ? 20 : 50));
  }
}

}  // namespace vexto::cli
