#pragma once
// Plain files through the C file API, with the operating system's own error codes: on Windows the file is
// opened with CreateFileW (UTF-16 path, GetLastError codes) and then wrapped in a FILE*.

#include <cstdint>
#include <cstdio>
#include <filesystem>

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

}  // namespace vexto::install::detail
