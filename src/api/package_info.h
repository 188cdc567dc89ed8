#pragma once

#include <cstdint>
#include <string>

namespace vexto::api {

// The newest package as the version service describes it. Field names follow the service's JSON keys.
struct PackageInfo {
  std::string version;
  std::string fileName;
  std::uint64_t size = 0;
  std::string sha256;  // lower case, 64 characters
  std::string downloadUrl;
  std::string notes;
  // The vendor's minisign signature of the package (the .minisig text); empty when the service gives none.
  std::string signature = {};

  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

}  // namespace vexto::api
