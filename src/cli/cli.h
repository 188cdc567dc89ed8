#pragma once
// The console program's shared pieces: arguments, output streams, exit codes.

#include <string>
#include <string_view>
#include <vector>

namespace vexto::cli {

enum ExitCode : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// The arguments after the command name, as UTF-8.
using Args = std::vector<std::string>;

// Writes UTF-8 text as is to standard output / standard error (on a Windows console, as UTF-16).
void writeOut(std::string_view text);
void writeErr(std::string_view text);
bool stderrIsTerminal();
// Prints "{message}\n" to standard error and returns EXIT_USAGE.
int usageError(std::string_view message);

int runDetect(const Args& args);
int runQuery(const Args& args);
int runInstall(const Args& args);
int runInstallFile(const Args& args);
int runCheck(const Args& args);

}  // namespace vexto::cli
