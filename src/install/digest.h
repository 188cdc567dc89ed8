#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::install {

// SHA-256 of the file as stored, as 64 lower-case hexadecimal digits.
Result<std::string> fileSha256(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace vexto::install
