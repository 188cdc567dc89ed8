// Stands in for an on-access virus scanner: watches a folder and everything below it, and opens each file
// that appears or changes there for a while without sharing it for deletion, as such scanners do.
// Usage: file-holder <folder> <milliseconds> <log>. Prints "watching" once the watch is armed; appends the
// name of each file it held to the log.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring dir = argv[1];
  const DWORD holdFor = std::wcstoul(argv[2], nullptr, 10);
  std::FILE* log = _wfopen(argv[3], L"ab");
  if (log == nullptr) return 1;
  std::mutex logged;
  const HANDLE watched =
      CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (watched == INVALID_HANDLE_VALUE) return 1;
  alignas(FILE_NOTIFY_INFORMATION) static char buffer[64 * 1024];
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto arm = [&] {
    ResetEvent(overlapped.hEvent);
    return ReadDirectoryChangesW(
        watched, buffer, sizeof buffer, TRUE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE, nullptr,
        &overlapped, nullptr);
  };
  if (!arm()) return 1;
  std::printf("watching\n");
  std::fflush(stdout);
  for (;;) {
    DWORD got = 0;
    if (!GetOverlappedResult(watched, &overlapped, &got, TRUE)) return 1;
    std::vector<std::wstring> names;
    for (DWORD at = 0; got > 0;) {
      const auto* event = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
      if (event->Action != FILE_ACTION_REMOVED && event->Action != FILE_ACTION_RENAMED_OLD_NAME)
        names.emplace_back(event->FileName, event->FileNameLength / sizeof(wchar_t));
      if (event->NextEntryOffset == 0) break;
      at += event->NextEntryOffset;
    }
    if (!arm()) return 1;
    for (const std::wstring& name : names) {
      std::thread([&, path = dir + L"\\" + name] {
        const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return;
        {
          const std::lock_guard lock(logged);
          std::fwprintf(log, L"%ls\n", path.c_str());
          std::fflush(log);
        }
        Sleep(holdFor);
        CloseHandle(held);
      }).detach();
    }
  }
}
