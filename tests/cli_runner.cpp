/*
 * Starts the console program as a child process in two ways, each with a Windows and a POSIX half.
 * runCli sends the child's output and error to two files in a temporary folder, waits without a
 * time limit, then reads the files back, so a child that writes a lot cannot stall on a full pipe.
 * CliProcess discards the output and returns while the child may still be running, keeping in
 * State what is needed to poll, kill and reap it. After construction, started() must be true
 * before ended() or kill() is called.
 */
#include "cli_runner.h"

#include <filesystem>

#include "platform/text.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_command_line.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves it to the program to declare this variable; spawn passes it on so that the child
// sees the test's current environment.
extern char** environ;
#endif

namespace vexto::testing {

#ifdef _WIN32
fs::path cliPath() {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  // Goes up two levels, from build/tests/x.exe to build, and then down into bin, so the working
  // directory plays no part.
  return fs::path(self).parent_path().parent_path() / L"bin" / L"vexto-installer-cli.exe";
}

namespace {

// Starts the program with its standard output and error going to the given handles.
PROCESS_INFORMATION startProcess(const std::vector<std::string>& args, HANDLE out, HANDLE err) {
  const fs::path cli = cliPath();
  std::vector<std::wstring> wideArgs;
  for (const std::string& arg : args) wideArgs.push_back(text::toWide(arg));
  // Not const, because CreateProcessW may write into the command line buffer it is given.
  std::wstring line = platform::windowsCommandLine(cli.wstring(), wideArgs);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The three handles below count only with this flag, and they must be inheritable, which is why
  // the callers open theirs with inherit set to TRUE.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(cli.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    process.hProcess = nullptr;
  return process;
}

// Returns the exit code, or -1 with `failure` set when the program could not be started.
int runProcess(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
               std::string& failure) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out =
      CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err =
      CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  const PROCESS_INFORMATION process = startProcess(args, out, err);
  if (process.hProcess == nullptr) failure = "CreateProcessW failed: error " + std::to_string(GetLastError());
  int code = -1;
  if (process.hProcess != nullptr) {
    // The exit code is final only after this wait; before it, GetExitCodeProcess would report the
    // process as still active.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    code = static_cast<int>(exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out);
  CloseHandle(err);
  return code;
}

}  // namespace

struct CliProcess::State {
  // Zeroed, so hProcess stays null until a start succeeds; started() relies on that.
  PROCESS_INFORMATION process{};
  bool ended = false;
};

CliProcess::CliProcess(const std::vector<std::string>& args) : state_(std::make_unique<State>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                           0, nullptr);
  state_->process = startProcess(args, nul, nul);
  // The child holds its own inherited copy, so closing this one does not cut off its output.
  CloseHandle(nul);
}

CliProcess::~CliProcess() {
  if (!started()) return;
  if (!ended()) kill();
  CloseHandle(state_->process.hProcess);
  CloseHandle(state_->process.hThread);
}

bool CliProcess::started() const {
  return state_->process.hProcess != nullptr;
}

bool CliProcess::ended() {
  // A timeout of 0 polls without blocking. The answer is kept once it is true.
  if (!state_->ended) state_->ended = WaitForSingleObject(state_->process.hProcess, 0) == WAIT_OBJECT_0;
  return state_->ended;
}

void CliProcess::kill() {
  TerminateProcess(state_->process.hProcess, 137);
  // TerminateProcess only requests the end and returns; without the wait a test could go on while
  // the child still holds files or locks.
  WaitForSingleObject(state_->process.hProcess, INFINITE);
  state_->ended = true;
}
#else
fs::path cliPath() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vexto-installer-cli";
}

namespace {

// Returns 0 when the start fails, a value no child's pid can have. argv is a copy because
// posix_spawnp wants writable char pointers, and raw points into its strings, so it must outlive
// the call.
pid_t spawn(std::vector<std::string> argv, const fs::path& outFile, const fs::path& errFile) {
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are opened in the child itself, so the test process has no copies to
  // close.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // The p variant searches PATH, which lets a launcher be named simply as "prlimit".
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int runProcess(const std::vector<std::string>& args, const std::vector<std::string>& launcher,
               const fs::path& outFile, const fs::path& errFile, std::string& failure) {
  // With launcher {"prlimit", "--fsize=1048576"} and args {"uninstall"}, argv becomes prlimit,
  // --fsize=1048576, the program's path, uninstall. With no launcher the program's path comes
  // first.
  std::vector<std::string> argv = launcher;
  argv.push_back(cliPath().string());
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(argv, outFile, errFile);
  if (pid == 0) {
    failure = "could not start " + argv.front();
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) failure = "ended by signal " + std::to_string(WTERMSIG(status));
  // A child ended by a signal has no exit code: signal 9 gives -1 here and "ended by signal 9" in
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

struct CliProcess::State {
  pid_t pid = 0;
  bool ended = false;
};

CliProcess::CliProcess(const std::vector<std::string>& args) : state_(std::make_unique<State>()) {
  std::vector<std::string> argv{cliPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  state_->pid = spawn(argv, "/dev/null", "/dev/null");
}

CliProcess::~CliProcess() {
  // The check of started() matters: with pid 0, ::kill would signal the test's whole process
  // group.
  if (started() && !ended()) kill();
}

bool CliProcess::started() const {
  return state_->pid != 0;
}

bool CliProcess::ended() {
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once, when it reaps it. A
  // later call could not find the child again, so the result is remembered.
  if (!state_->ended) state_->ended = waitpid(state_->pid, &status, WNOHANG) == state_->pid;
  return state_->ended;
}

void CliProcess::kill() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (state_->ended) return;
  ::kill(state_->pid, SIGKILL);
  int status = 0;
  waitpid(state_->pid, &status, 0);
  state_->ended = true;
}
#endif

CliRun runCli(const std::vector<std::string>& args, const std::vector<std::string>& launcher) {
  TempDir io;
  const fs::path outFile = io / "out", errFile = io / "err";
  CliRun run;
  std::string failure;
#ifdef _WIN32
  (void)launcher;
  run.code = runProcess(args, outFile, errFile, failure);
#else
  run.code = runProcess(args, launcher, outFile, errFile, failure);
#endif
  // Both files are read while io is still in scope, since they lie in its folder.
  run.out = readFile(outFile);
  // Tests print err when the code is wrong, so a failed start shows there.
  run.err = readFile(errFile) + failure;
  return run;
}

}  // namespace vexto::testing
