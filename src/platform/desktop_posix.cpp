// Linux desktop integration: folder picker (zenity, else kdialog), opening folders and URLs (xdg-open),
// the Chinese font (fontconfig).
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/posix_io.h"
#include "platform/system_platform.h"

extern char** environ;

namespace vexto::platform {

namespace {

// The program's file on PATH, as execvp would find it.
std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The child's wait status once it has ended.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs program with args (never through a shell) and returns its standard output when it exits with 0.
std::optional<std::string> runCapturing(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  long long n = 0;
  while ((n = readFully(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  const int status = waitForExit(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Starts program with one argument and does not wait for it; a thread reaps it so no zombie is left.
void startDetached(const char* program, const std::string& argument) {
  std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return;
  std::thread([pid] { waitForExit(pid); }).detach();
}

}  // namespace

std::optional<fs::path> SystemPlatform::pickFolder(std::string_view title) {
  std::optional<std::string> chosen;
  // Attached to the window it blocks, the picker stays in front of it.
  const std::string owner = std::to_string(dialogOwner_);
  if (const auto zenity = findOnPath("zenity")) {
    std::vector<std::string> args{"--file-selection", "--directory", "--title=" + std::string(title)};
    if (dialogOwner_ != 0) args.push_back("--attach=" + owner);
    chosen = runCapturing(*zenity, args);
  } else if (const auto kdialog = findOnPath("kdialog")) {
    std::vector<std::string> args{"--title", std::string(title), "--getexistingdirectory"};
    if (dialogOwner_ != 0) args.insert(args.begin(), {"--attach", owner});
    chosen = runCapturing(*kdialog, args);
  }
  if (!chosen) return std::nullopt;
  while (!chosen->empty() && (chosen->back() == '\n' || chosen->back() == '\r')) chosen->pop_back();
  if (chosen->empty()) return std::nullopt;
  return fs::path(*chosen);
}

void SystemPlatform::openFolder(const fs::path& folder) {
  startDetached("xdg-open", folder.native());
}

void SystemPlatform::openUrl(std::string_view url) {
  startDetached("xdg-open", std::string(url));
}

namespace {

// The font file of a pattern when it has every character of the window's own texts.
std::optional<FontFile> chineseFont(FcPattern* font) {
  FcCharSet* charset = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
      FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
    return std::nullopt;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  for (const FcChar32 c : {0x5B89u, 0x88C5u, 0x7A0Bu, 0x5E8Fu, 0xFF1Au})  // 安装程序：
    if (!FcCharSetHasChar(charset, c)) return std::nullopt;
  return FontFile{fs::path(reinterpret_cast<const char*>(file)), index};
}

}  // namespace

std::vector<FontFile> SystemPlatform::uiFontCandidates() {
  // The desktop's sans-serif, when it is a font with Latin letters (fontconfig answers something anyway).
  if (!FcInit()) return {};
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=en"));
  if (!pattern) return {};
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  std::vector<FontFile> found;
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && FcCharSetHasChar(charset, 'A') &&
        FcCharSetHasChar(charset, 0x2026)) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      found.push_back({fs::path(reinterpret_cast<const char*>(file)), index});
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

namespace {

bool endsDark(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && std::isspace(static_cast<unsigned char>(lower.back()))) lower.pop_back();
  return lower.ends_with(":dark") || lower.ends_with("-dark") || lower.ends_with("_dark");
}

// GTK's settings.ini: the dark preference, or a theme whose name says dark.
std::optional<bool> darkInSettings(const fs::path& file) {
  const std::optional<std::string> text = readWholeFile(file, 1 << 16);
  if (!text) return std::nullopt;
  std::optional<bool> dark;
  std::size_t at = 0;
  while (at < text->size()) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view line(text->data() + at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(line.substr(0, equals));
    std::erase_if(key, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    std::string value(line.substr(equals + 1));
    std::erase_if(value, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    if (key == "gtk-application-prefer-dark-theme") {
      if (value == "1" || value == "true") return true;
      dark = false;
    } else if (key == "gtk-theme-name" && endsDark(value)) {
      dark = true;
    }
  }
  return dark;
}

}  // namespace

SystemLook SystemPlatform::systemLook() {
  SystemLook look;
  if (const auto theme = environmentVariable("GTK_THEME"); theme && !theme->empty()) {
    look.dark = endsDark(*theme);
    return look;
  }
  fs::path config;
  if (const auto xdg = environmentVariable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    config = *xdg;
  } else if (const auto home = environmentVariable("HOME"); home && !home->empty()) {
    config = fs::path(*home) / ".config";
  } else {
    return look;
  }
  for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
    if (const auto dark = darkInSettings(config / version / "settings.ini")) {
      look.dark = *dark;
      break;
    }
  }
  return look;
}

std::vector<FontFile> SystemPlatform::cjkFontCandidates() {
  // fontconfig answers :lang=zh-cn even without a Chinese font installed, so the charset is checked; the
  // best match usually has it, and the sorted list (slower) is walked only when it does not.
  if (!FcInit()) return {};
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
  if (!pattern) return {};
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  std::optional<FontFile> found;
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    found = chineseFont(match);
    FcPatternDestroy(match);
  }
  if (!found) {
    if (FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
      for (int i = 0; i < fonts->nfont && !found; ++i) found = chineseFont(fonts->fonts[i]);
      FcFontSetDestroy(fonts);
    }
  }
  FcPatternDestroy(pattern);
  if (!found) return {};
  return {*found};
}

}  // namespace vexto::platform
