#include "cli_runner.h"

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_command_line.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vexto::testing {

#ifdef _WIN32
namespace {

// Returns the exit code, or -1 with `failure` set when the program could not be started.
int runProcess(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
               std::string& failure) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  const fs::path cli = fs::path(self).parent_path().parent_path() / L"bin" / L"vexto-installer-cli.exe";
  std::vector<std::wstring> wideArgs;
  for (const std::string& arg : args) wideArgs.push_back(text::toWide(arg));
  std::wstring line = platform::windowsCommandLine(cli.wstring(), wideArgs);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out =
      CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err =
      CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  int code = -1;
  if (CreateProcessW(cli.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    code = static_cast<int>(exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    failure = "CreateProcessW failed: error " + std::to_string(GetLastError());
  }
  CloseHandle(out);
  CloseHandle(err);
  return code;
}

}  // namespace
#else
namespace {

int runProcess(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
               std::string& failure) {
  const fs::path cli =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vexto-installer-cli";
  std::vector<std::string> argv{cli.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int code = -1;
  if (const int error = posix_spawn(&pid, cli.c_str(), &actions, nullptr, raw.data(), environ); error == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) failure = "ended by signal " + std::to_string(WTERMSIG(status));
  } else {
    failure = "posix_spawn failed: error " + std::to_string(error);
  }
  posix_spawn_file_actions_destroy(&actions);
  return code;
}

}  // namespace
#endif

CliRun runCli(const std::vector<std::string>& args) {
  TempDir io;
  const fs::path outFile = io / "out", errFile = io / "err";
  CliRun run;
  std::string failure;
  run.code = runProcess(args, outFile, errFile, failure);
  run.out = readFile(outFile);
  // Tests print err when the code is wrong, so a failed start shows there.
  run.err = readFile(errFile) + failure;
  return run;
}

}  // namespace vexto::testing
