#include "session/package_signature.h"

#include <utility>

#include "api/signature_fetch.h"
#include "install/digest.h"
#include "platform/text.h"

namespace vexto::session {

namespace fs = std::filesystem;
namespace minisign = install::minisign;

namespace {

Error invalid(Error reason) {
  return Error{std::string(SIGNATURE_INVALID) + reason.message, reason.kind};
}

}  // namespace

Result<VendorKeys> parseVendorKeys(std::string_view list) {
  VendorKeys keys;
  while (!list.empty()) {
    const std::size_t start = list.find_first_not_of(" \t\r\n;,");
    if (start == std::string_view::npos) break;
    list.remove_prefix(start);
    const std::string_view word = list.substr(0, list.find_first_of(" \t\r\n;,"));
    list.remove_prefix(word.size());
    Result<minisign::PublicKey> key = minisign::parsePublicKey(word);
    if (!key) return std::move(key).takeError();
    keys.push_back(*key);
  }
  return keys;
}

Result<SignatureCheck> SignatureCheck::forDownload(const VendorKeys& keys, platform::System& system,
                                                   platform::Threads& threads,
                                                   const api::PackageInfo& package) {
  SignatureCheck check;
  if (keys.empty()) return check;
  std::string text = package.signature;
  if (text.empty()) {
    Result<std::string> fetched = api::fetchSignatureFile(system, threads, package.downloadUrl + ".minisig",
                                                          minisign::MAX_SIGNATURE_BYTES);
    if (!fetched) return invalid(std::move(fetched).takeError());
    text = std::move(fetched).value();
  }
  Result<minisign::Signature> signature = minisign::parseSignature(text);
  if (!signature) return invalid(std::move(signature).takeError());
  check.keys_ = keys;
  check.signature_ = std::move(signature).value();
  check.file_ = std::string(text::lastComponent(package.fileName, "\\/:"));
  check.version_ = package.version;
  return check;
}

Result<SignatureCheck> SignatureCheck::forLocalFile(const VendorKeys& keys, platform::FileSystem& files,
                                                    const fs::path& package,
                                                    const std::optional<fs::path>& signatureFile) {
  SignatureCheck check;
  if (keys.empty()) return check;
  fs::path path = signatureFile ? *signatureFile : package;
  if (!signatureFile) path += ".minisig";
  const std::optional<std::string> text = files.readWholeFile(path, minisign::MAX_SIGNATURE_BYTES);
  if (!text) {
    if (files.pathKind(path) == platform::PathKind::Missing)
      return invalid(Error{"找不到签名文件 " + platform::pathToText(path), ErrorKind::NotFound});
    return invalid(Error{"无法读取签名文件 " + platform::pathToText(path) + "（须是不超过 4096 字节的文件）",
                         ErrorKind::Damaged});
  }
  Result<minisign::Signature> signature = minisign::parseSignature(*text);
  if (!signature) return invalid(std::move(signature).takeError());
  check.keys_ = keys;
  check.signature_ = std::move(signature).value();
  check.file_ = platform::pathToText(package.filename());
  return check;
}

Result<std::optional<minisign::SignedFacts>> SignatureCheck::check(
    const std::optional<minisign::Prehash>& prehash) const {
  if (!signature_) return std::optional<minisign::SignedFacts>{};
  if (!prehash) return Error{std::string(SIGNATURE_INVALID) + "安装包未经校验", ErrorKind::Other};
  Result<minisign::SignedFacts> facts = minisign::verify(*signature_, keys_, *prehash);
  if (!facts) return invalid(std::move(facts).takeError());
  // A valid signature of another file or version must not pass for this one.
  if (facts->file != file_)
    return invalid(Error{"签名所指的文件是 " + facts->file + "，不是 " + file_, ErrorKind::Damaged});
  if (version_ && facts->version != *version_)
    return invalid(
        Error{"签名所指的版本是 " + facts->version + "，服务器声明的是 " + *version_, ErrorKind::Damaged});
  return std::optional<minisign::SignedFacts>{std::move(facts).value()};
}

Result<std::optional<minisign::SignedFacts>> verifyLocalPackage(
    const VendorKeys& keys, platform::FileSystem& files, const fs::path& package,
    const std::optional<fs::path>& signatureFile) {
  Result<SignatureCheck> check = SignatureCheck::forLocalFile(keys, files, package, signatureFile);
  if (!check) return std::move(check).takeError();
  if (!check->wanted()) return std::optional<minisign::SignedFacts>{};
  Result<install::FileDigests> digests = install::fileDigests(files, package, true);
  if (!digests) return std::move(digests).takeError();
  return check->check(digests->prehash);
}

}  // namespace vexto::session
