// Windows console: a console window gets UTF-16 through WriteConsoleW; a redirected stream gets the UTF-8
// bytes, in binary mode.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/text.h"

namespace vexto::platform {

namespace {

void writeTo(DWORD which, FILE* stream, std::string_view utf8) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = text::toWide(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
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

void writeStandardOutput(std::string_view utf8) {
  writeTo(STD_OUTPUT_HANDLE, stdout, utf8);
}

void writeStandardError(std::string_view utf8) {
  writeTo(STD_ERROR_HANDLE, stderr, utf8);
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
