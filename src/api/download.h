#pragma once
// Downloading the package into a file, and the progress line shown meanwhile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vexto::api {

// Streams url's body into destination; onProgress gets the running byte count after each piece written.
// The transfer stops as soon as more than maxBytes have arrived: the count returned (and reported) is then
// what arrived, more than maxBytes, and the piece that crossed the line is not written.
Result<std::uint64_t> downloadPackage(std::string_view url, const std::filesystem::path& destination,
                                      std::uint64_t maxBytes,
                                      const std::function<void(std::uint64_t)>& onProgress);
std::string downloadProgressText(std::string_view version, std::uint64_t received, std::uint64_t total);

}  // namespace vexto::api
