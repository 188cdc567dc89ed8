#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "install/minisign.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

// SHA-256 of the file as stored, as 64 lower-case hexadecimal digits.
Result<std::string> fileSha256(platform::FileSystem& files, const std::filesystem::path& path);

struct FileDigests {
  std::string sha256;                        // as fileSha256 gives it
  std::optional<minisign::Prehash> prehash;  // when asked for
};
// The SHA-256 and, when withPrehash, the signature's BLAKE2b-512, both fed by one read of the file: a second
// pass over a large package would cost as much again.
Result<FileDigests> fileDigests(platform::FileSystem& files, const std::filesystem::path& path,
                                bool withPrehash);

}  // namespace vexto::install
