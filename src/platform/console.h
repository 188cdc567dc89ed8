#pragma once
// The process and its console: arguments, standard output and error, ending at once. Texts are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace vexto::platform {

// The process arguments as UTF-8: main's as they are, wmain's (Windows) converted from UTF-16.
std::vector<std::string> argumentsAsUtf8(int argc, char** argv);
std::vector<std::string> argumentsAsUtf8(int argc, wchar_t** argv);

// Redirected standard output and error carry exactly the bytes written: on Windows the C runtime's text mode
// would turn every "\n" into "\r\n".
void useBinaryStandardStreams();
// What a redirected or piped stream carries.
enum class StreamText {
  // Text for people: on Windows in the console's output code page, so that "> f" then "type f", or
  // "| more", read right; what the code page cannot hold becomes "?". Without a console, UTF-8.
  Readable,
  // UTF-8 whatever the code page, as JSON requires.
  Utf8,
};
// Writes UTF-8 text, standard output flushed at once; on a Windows console as UTF-16 (WriteConsoleW), so
// that every character shows whatever the console's code page. Elsewhere UTF-8 as it is.
void writeStandardOutput(std::string_view utf8, StreamText form = StreamText::Readable);
void writeStandardError(std::string_view utf8);
bool standardErrorIsTerminal();

// From the call on, a request to end the console program (Ctrl+C, Ctrl+Break, the console window closed;
// SIGINT, SIGTERM and SIGHUP on POSIX) no longer ends the process at once: it is noted, and the program ends
// in its own time, after taking away what it must not leave behind. A closed console window gives Windows'
// few seconds.
void noteInterrupts();
bool interruptRequested();

// Ends the process now with status: standard streams flushed, but no static destructors and no library
// cleanup, which a worker still running may be inside.
[[noreturn]] void exitImmediately(int status);

}  // namespace vexto::platform
