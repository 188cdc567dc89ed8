// Linux desktop integration: folder picker (zenity, else kdialog), opening folders and URLs (xdg-open),
// the Chinese font (fontconfig).
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
