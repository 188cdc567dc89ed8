#pragma once
// The vendor's signature on a package: where it comes from, and its check once the package has been read.
// Without vendor keys (development builds) nothing is fetched or checked, and runs say so.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/package_info.h"
#include "install/minisign.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace vexto::session {

using VendorKeys = std::vector<install::minisign::PublicKey>;

// The keys the program was built with (the CMake option VENDOR_PUBLIC_KEYS); empty in development builds.
const VendorKeys& compiledVendorKeys();
// Keys written as VENDOR_PUBLIC_KEYS writes them: base64 keys separated by ';', ',' or white space.
Result<VendorKeys> parseVendorKeys(std::string_view list);

inline constexpr std::string_view SIGNATURE_NOT_CHECKED = "（未配置发行方签名密钥，未校验签名）";
inline constexpr std::string_view SIGNATURE_INVALID = "安装包签名无效：";

// A package's signature, read before the package itself, and what it must name.
class SignatureCheck {
 public:
  // Nothing to check: no keys.
  SignatureCheck() = default;
  // The downloaded package's: the service's own, else {downloadUrl}.minisig. It must name the service's file
  // name and version.
  static Result<SignatureCheck> forDownload(const VendorKeys& keys, platform::System& system,
                                            platform::Threads& threads, const api::PackageInfo& package);
  // A local package's: signatureFile, else PACKAGE.minisig beside it. It must name the package's file name.
  static Result<SignatureCheck> forLocalFile(const VendorKeys& keys, platform::FileSystem& files,
                                             const std::filesystem::path& package,
                                             const std::optional<std::filesystem::path>& signatureFile);

  // Whether there is a signature to check, which then wants the package's prehash.
  bool wanted() const { return signature_.has_value(); }
  // The check of the package whose prehash is given: what its trusted comment binds, or nothing when
  // there is nothing to check.
  Result<std::optional<install::minisign::SignedFacts>> check(
      const std::optional<install::minisign::Prehash>& prehash) const;

 private:
  VendorKeys keys_;
  std::optional<install::minisign::Signature> signature_;
  std::string file_;
  std::optional<std::string> version_;
};

// A local package checked against its signature in one read: what the signature binds, or nothing without
// keys.
Result<std::optional<install::minisign::SignedFacts>> verifyLocalPackage(
    const VendorKeys& keys, platform::FileSystem& files, const std::filesystem::path& package,
    const std::optional<std::filesystem::path>& signatureFile);

}  // namespace vexto::session
