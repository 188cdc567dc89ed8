#pragma once
// Opening one entry of an open package, shared by the validation pass and the extraction.

#include <cstdint>
#include <string>

#include "install/package.h"
#include "platform/result.h"

typedef struct zip_file zip_file_t;
typedef struct zip_error zip_error_t;

namespace vexto::install::detail {

// Opens entry index for reading without a password: refuses an encrypted entry, a damaged local header and a
// compression method this build cannot decode, with the reader's error text.
Result<zip_file_t*> openEntry(PackageArchive& archive, std::uint64_t index);
// The reader's error text for a libzip error code.
std::string zipErrorText(int zipErrorCode);

}  // namespace vexto::install::detail
