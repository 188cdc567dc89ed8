// Windows console: a console window gets UTF-16 through WriteConsoleW; a redirected stream gets the text in
// the console's code page (or UTF-8 where asked), in binary mode.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/text.h"

namespace vexto::platform {

namespace {

// The code page that `type`, `more` and the programs of the console read a file or a pipe in: the console's
// output code page. A process without a console (started by a service or an agent with pipes) keeps UTF-8,
// which is what such callers and the log expect.
UINT readerCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : CP_UTF8;
}

// UTF-8 text in code page cp, "?" for what it cannot hold (no look-alike substitutes).
std::string inCodePage(UINT cp, std::string_view utf8) {
  if (cp == CP_UTF8 || utf8.empty()) return std::string(utf8);
  const std::wstring wide = text::toWide(utf8);
  const int wideSize = static_cast<int>(wide.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char* fallback = "?";
  int size = WideCharToMultiByte(cp, flags, wide.data(), wideSize, nullptr, 0, fallback, nullptr);
  if (size <= 0) {
    // Some code pages (the ISO-2022 and UTF-7 ones) take neither the flag nor a fallback character.
    flags = 0;
    fallback = nullptr;
    size = WideCharToMultiByte(cp, flags, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string(utf8);
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(cp, flags, wide.data(), wideSize, bytes.data(), size, fallback, nullptr);
  return bytes;
}

void writeTo(DWORD which, FILE* stream, std::string_view utf8, StreamText form) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = text::toWide(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const std::string bytes = form == StreamText::Utf8 ? std::string(utf8) : inCodePage(readerCodePage(), utf8);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the system starts.
BOOL WINAPI noteControl(DWORD event) {
  interrupted = true;
  // Closing the window, logging off or shutting down ends the process as soon as this returns: it returns
  // never, and the program ends itself once it has cleaned up (the system's own limit is a few seconds).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void noteInterrupts() {
  SetConsoleCtrlHandler(noteControl, TRUE);
}

bool interruptRequested() {
  return interrupted;
}

void useBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void writeStandardOutput(std::string_view utf8, StreamText form) {
  writeTo(STD_OUTPUT_HANDLE, stdout, utf8, form);
}

void writeStandardError(std::string_view utf8) {
  writeTo(STD_ERROR_HANDLE, stderr, utf8, StreamText::Readable);
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void exitImmediately(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace vexto::platform
