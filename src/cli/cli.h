#pragma once
// The console program's shared pieces: arguments, output streams, exit codes.

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"
#include "session/pipeline.h"
#include "session/run_log.h"

namespace vexto::cli {

// Fleet tools (Intune, Configuration Manager) map these: 3 and 4 mean "try again later", nothing was changed.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_SKETCHUP_RUNNING = 3,
  EXIT_FOLDER_LOCKED = 4,
};
// The exit status of a failure of that kind.
int exitStatusOf(ErrorKind kind);

// The arguments after the command name, as UTF-8.
using Args = std::vector<std::string>;

// Arguments split into positional ones, options with a value (each may repeat) and flags.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::set<std::string, std::less<>> flags;

  bool has(std::string_view flag) const { return flags.count(flag) != 0; }
  // The last value given for an option, if any.
  std::optional<std::string> value(std::string_view option) const;
  const std::vector<std::string>& all(std::string_view option) const;
};
// Fails with a usage message for an unknown option, a missing value or more positionals than allowed.
Result<ParsedArgs> parseArgs(const Args& args, std::initializer_list<std::string_view> valueOptions,
                             std::initializer_list<std::string_view> flagOptions, std::size_t maxPositional);

// Writes UTF-8 text to standard output / standard error: on a Windows console as UTF-16, redirected in the
// console's code page.
void writeOut(std::string_view text);
// JSON on standard output: UTF-8 always, whatever the code page.
void writeJsonOut(std::string_view json);
void writeErr(std::string_view text);
bool stderrIsTerminal();
// This run's log (--log FILE, else the user's installer.log); it keeps nothing outside a run.
const session::RunLog& runLog();
void logLine(std::string_view line);
// Prints "{message}\n" to standard error and returns EXIT_USAGE.
int usageError(std::string_view message);

// The whole program: the process arguments as UTF-8, its own name first; returns the exit status once every
// thread it started has ended. The platform is the real one, made by the entry point and handed down to
// every command, and so are the keys that packages must be signed with.
int run(const std::vector<std::string>& argv, platform::Platform& platform, const session::VendorKeys& keys);
// The keys the entry point hands to run: those compiled in (vendor_keys_compiled.cpp), or in the tests' build
// of the program those the test names.
session::VendorKeys programVendorKeys(platform::System& system);

// Each command gets the parts of the platform it uses.
int runDetect(const Args& args, platform::FileSystem& files, platform::System& system);
int runQuery(const Args& args, platform::System& system, platform::Threads& threads);
int runInstall(const Args& args, platform::FileSystem& files, platform::System& system,
               platform::Threads& threads, const session::VendorKeys& keys);
// install-file and check go through the installation's pipeline, and so make its checks; rules adds to them.
int runInstallFile(const Args& args, platform::FileSystem& files, platform::System& system,
                   platform::Threads& threads, const session::VendorKeys& keys,
                   const std::vector<session::PackageRule>& rules = {});
int runCheck(const Args& args, platform::FileSystem& files, const session::VendorKeys& keys,
             const std::vector<session::PackageRule>& rules = {});
int runUninstall(const Args& args, platform::FileSystem& files, platform::System& system,
                 platform::Threads& threads);

}  // namespace vexto::cli
