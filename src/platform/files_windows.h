#pragma once
// What the Windows file work shares between its files (files_windows.cpp, wine_links_windows.cpp).
#include <windows.h>

#include <string>
#include <system_error>

namespace vexto::platform {

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code win32Error(DWORD code);

// The path the system resolves a handle's file to (an NT path, \??\C:\... under Wine); empty when it will
// not say.
std::wstring finalPathOf(HANDLE handle);
std::wstring finalPathOf(const std::wstring& path);

// Links as Wine shows them (wine_links_windows.cpp): Wine opens a Unix symbolic link as what it points to,
// so such a link is found by where its opened file lives, and moved or removed by a Unix program.
bool underWine();
bool isDanglingUnixLink(const std::wstring& path);
bool isOddUnixEntry(const std::wstring& path);
// parentFinal: the final path of the folder holding path.
bool isDisguisedLink(const std::wstring& path, const std::wstring& parentFinal);
bool isDisguisedLink(const std::wstring& path);
std::wstring unixName(const std::wstring& path);
std::error_code removeDisguisedLink(const std::wstring& link);
// The caller has made sure that nothing is at `to`.
std::error_code renameDisguisedLink(const std::wstring& from, const std::wstring& to);
std::error_code removeEmptiedDirectory(const std::wstring& dir);

}  // namespace vexto::platform
