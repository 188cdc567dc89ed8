#pragma once
// Plain files through the C file API, with the operating system's own error codes: on Windows the file is
// opened with CreateFileW (UTF-16 path, GetLastError codes) and then wrapped in a FILE*.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vexto::install::detail {

// Opens an existing file for reading; others may read, write or delete it meanwhile. A directory is refused.
// On failure returns null and sets error to the OS error code.
std::FILE* openFileForReading(const std::filesystem::path& path, int& error);
// Creates the file or empties an existing one, for writing, unbuffered.
std::FILE* openFileForWriting(const std::filesystem::path& path, int& error);

// Clears the code that lastFileError() reports; call before an fread/fwrite whose failure is to be explained.
void clearFileError();
// The OS error code behind the last failed fread/fwrite/fseek.
int lastFileError();

bool seekFile(std::FILE* file, std::uint64_t offset);
// Size of an open file, or -1.
std::int64_t fileSize(std::FILE* file);

// Creates dir with all missing parents; an existing directory is fine. Errors carry the system's own code
// (on Windows a Win32 code, so the text is the system's message rather than the C runtime's).
std::error_code createDirectories(const std::filesystem::path& dir);
// Removes a directory with everything in it, refusing a path that is not a directory. A link (or junction)
// of that name is removed itself; nothing it points to is touched. Read-only files do not stop it.
std::error_code removeDirectoryTree(const std::filesystem::path& dir);
// Removes a file, refusing a directory.
std::error_code removeFile(const std::filesystem::path& file);

}  // namespace vexto::install::detail
