#pragma once
// Fetching a package's detached signature file, a small text beside the package.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::api {

// GET url, which must be HTTPS (or plain HTTP on loopback, as the version service), expecting 200 and at
// most maxBytes of body. The error is a reason, said for people, without a prefix.
Result<std::string> fetchSignatureFile(platform::System& system, platform::Threads& threads,
                                       std::string_view url, std::size_t maxBytes);

}  // namespace vexto::api
