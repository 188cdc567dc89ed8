/*
 * Declares the retry and resume loop that downloadPackage runs with PRODUCT_HTTP_SETTINGS, so a
 * caller passing its own settings goes through the same code.
 */
#pragma once
// The download with explicit exchange settings, for tests that need short time limits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "api/download.h"
#include "api/http.h"
#include "platform/result.h"

namespace vexto::api {

// settings goes unchanged to each try's httpGet; the limit across tries comes from maxBytes
// instead, so 1 MiB allows 1800 + 32 s, checked only between tries.
Result<std::uint64_t> downloadPackageWith(platform::FileSystem& files, platform::System& system,
                                          platform::Threads& threads, const HttpSettings& settings,
                                          std::string_view url, const std::filesystem::path& destination,
                                          DestinationMode mode, std::uint64_t maxBytes,
                                          const std::function<void(std::uint64_t)>& onProgress,
                                          DownloadStop* stop = nullptr);

}  // namespace vexto::api
