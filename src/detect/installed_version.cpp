// The Vexto version already in a Plugins folder: the release manifest first, then the entry file.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "detect/detect.h"
#include "detect/version_text.h"
#include "layout/plugin_layout.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vexto::detect {

namespace fs = std::filesystem;

namespace {

// Both files are a few kilobytes; anything this large is not ours and is not read into memory.
constexpr std::size_t MAX_FILE_BYTES = 16u << 20;
constexpr std::string_view ENTRY_MARKER = ":PLUGIN_VERSION, '";

// The whole file as valid UTF-8, or nothing. Only regular files are read: a FIFO would block.
std::optional<std::string> readUtf8File(platform::FileSystem& files, const fs::path& path) {
  std::optional<std::string> bytes = files.readWholeFile(path, MAX_FILE_BYTES);
  if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

// Picks the top-level "plugin_version" out of the event stream without building a tree, so a deeply nested
// document costs no stack and no more memory than the parser's own state. A repeated member: the last wins.
class ManifestVersion final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> version;
  bool topIsObject = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && pending_) version = value;
    pending_ = false;
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    open();
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) pending_ = name == "plugin_version";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    open();
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  void open() {
    scalar();
    ++depth_;
  }
  // Any value other than a string, as the member's value, replaces an earlier string.
  bool scalar() {
    if (depth_ == 1 && pending_) version.reset();
    pending_ = false;
    return true;
  }
  std::size_t depth_ = 0;
  bool pending_ = false;
};

}  // namespace

std::optional<std::string> manifestVersion(std::string_view text) {
  // The parser would skip a byte-order mark; a manifest that starts with one is not plain JSON here.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  ManifestVersion handler;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &handler,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (...) {
    return std::nullopt;
  }
  if (!parsed || !handler.topIsObject || !handler.version) return std::nullopt;
  const std::string_view trimmed = text::trimWhiteSpace(*handler.version);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> entryFileVersion(std::string_view text) {
  const std::size_t marker = text.find(ENTRY_MARKER);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::size_t start = marker + ENTRY_MARKER.size();
  const std::size_t end = text.find('\'', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

namespace {

// The plugin's name as SketchUp finds it, in whatever case it is spelt there.
fs::path spelt(platform::FileSystem& files, const fs::path& pluginsDir, std::string_view name) {
  const std::vector<std::string> found = layout::spellingsIn(files, pluginsDir, name);
  return platform::joinPath(pluginsDir, found.empty() ? std::string(name) : found.front());
}

}  // namespace

std::optional<std::string> readInstalledVersion(platform::FileSystem& files, const fs::path& pluginsDir) {
  const fs::path vexto = spelt(files, pluginsDir, layout::VEXTO_DIR);
  if (const auto manifest = readUtf8File(files, platform::joinPath(vexto, "release_manifest.json")))
    if (auto version = manifestVersion(*manifest)) return version;
  if (const auto entry = readUtf8File(files, spelt(files, pluginsDir, layout::ENTRY_FILE)))
    return entryFileVersion(*entry);
  return std::nullopt;
}

bool isChangeUnfinished(platform::FileSystem& files, const fs::path& pluginsDir) {
  return files.pathKind(platform::joinPath(pluginsDir, layout::JOURNAL_NAME)) == platform::PathKind::File;
}

std::string statusLabel(const std::optional<std::string>& installedVersion, bool programFound,
                        bool changeUnfinished) {
  if (changeUnfinished) return "Vexto 的更换未完成（再次安装或卸载即可完成）";
  if (installedVersion) return "已安装 Vexto " + *installedVersion;
  if (programFound) return "未安装 Vexto";
  return "未安装 Vexto（未找到 SketchUp 主程序，仅发现用户目录）";
}

}  // namespace vexto::detect
