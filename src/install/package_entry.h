#pragma once
// Opening one entry of an open package, shared by the validation pass and the extraction.

#include <cstdint>
#include <string>

#include "install/package.h"
#include "platform/result.h"

typedef struct zip_file zip_file_t;
typedef struct zip_error zip_error_t;

namespace vexto::install::detail {

enum class EntryUse { Examine, Read };

// Opens entry index without a password: refuses an encrypted entry, a damaged local header and a compression
// method this build cannot decode, with the reader's error text. Examine only checks (no decoder is set up
// and the result is null where our own reading of the archive could check the local header); Read gives the
// open entry, which the caller closes with zip_fclose.
Result<zip_file_t*> openEntry(PackageArchive& archive, std::uint64_t index, EntryUse use);
// The reader's error text for a libzip error code.
std::string zipErrorText(int zipErrorCode);

}  // namespace vexto::install::detail
