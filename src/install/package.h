#pragma once
// Reading an RBZ package (a ZIP archive) and the rules it must pass before anything is installed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

typedef struct zip zip_t;

namespace vexto::install {

namespace detail {
struct PackageFile;
struct PackageFileCloser {
  void operator()(PackageFile* file) const;
};
using PackageFilePtr = std::unique_ptr<PackageFile, PackageFileCloser>;
}  // namespace detail

// An open package; the file is closed when this goes away.
class PackageArchive {
 public:
  explicit PackageArchive(zip_t* zip) : zip_(zip) {}
  // The archive read through our own view of the file, which also checks each entry's local header.
  PackageArchive(zip_t* zip, detail::PackageFilePtr file);
  PackageArchive(PackageArchive&& other) noexcept;
  PackageArchive& operator=(PackageArchive&& other) noexcept;
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;
  ~PackageArchive();
  zip_t* zip() const { return zip_; }
  detail::PackageFile* file() const { return file_.get(); }
  std::uint64_t entryCount() const;
  // The entry's name as text: UTF-8 when the entry says so (ill-formed parts as U+FFFD), else code page 437.
  std::string entryName(std::uint64_t index) const;

 private:
  zip_t* zip_ = nullptr;
  detail::PackageFilePtr file_;
};

struct PackageScan {
  std::uint64_t longestEntryPathChars = 0;
};

Result<PackageArchive> openPackage(const std::filesystem::path& packagePath);
// The validation pass: every entry opens, has an enclosed path, and the Vexto layout is present.
Result<PackageScan> scanPackage(PackageArchive& archive);
// The entry name itself when, read as a Windows relative path, it stays inside the folder it is extracted to.
std::optional<std::string_view> enclosedEntryPath(std::string_view entryName);
// Fails when the Plugins folder plus the longest entry path could pass the Windows path limit.
Status checkInstallPathLength(const std::filesystem::path& pluginsDir, const PackageScan& scan);

}  // namespace vexto::install
