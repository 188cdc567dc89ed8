#pragma once
// POSIX file descriptor helpers shared by the *_posix.cpp files of the seam.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vexto::platform {

// Reads until n bytes are in or the end comes, continuing after interruptions and short reads: with pread
// at offset when one is given, else from the current position (pipes too). The count read, or -1 with errno.
long long readFully(int fd, void* buffer, std::size_t n, std::optional<std::uint64_t> offset = std::nullopt);

// The whole regular file, or nothing; more than limit bytes is nothing. Never blocks on a FIFO or a device.
// Reads to the end rather than trusting the size: /proc reports 0 for files that have content. statOut, when
// given, receives what fstat said of the file that was read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit,
                                           struct stat* statOut = nullptr);

}  // namespace vexto::platform
