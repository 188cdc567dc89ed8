// vexto-version-service: a small HTTP(S) version service for the demo and the tests. It answers the
// installer's version query from a folder holding one package and release.json, and serves the package.
//
//   vexto-version-service --packages DIR [--port N] [--cert FILE --key FILE] [--public-base URL]
//                         [--redirect URL] [--cut-first-download BYTES] [--sign-key FILE]
//
// --sign-key names an unencrypted minisign secret key (minisign -G -W): the package is signed at start, with
// the trusted comment "file:NAME version:V", and the signature is served as the answer's "signature" and as
// /packages/NAME.minisig. Without it, a NAME.minisig in the folder is served as that file, and the answer
// carries no signature.
//
// --redirect answers every version query with a 302 to URL followed by the query's own path and query,
// to rehearse a service that has moved. --cut-first-download drops the connection of the first whole
// download after BYTES, to rehearse a broken link; the package is served with byte ranges and an ETag (its
// SHA-256, quoted), and each request for a range prints "range bytes=N-", then "if-range VALUE" when it names
// a version. A range whose If-Range names another version gets the whole package, as file servers answer.
//
// release.json: {"version": "2.1.0", "file": "vexto-2.1.0.rbz", "notes": "…"}. Size and SHA-256 are computed
// at start; "size" or "sha256" given there are announced instead (to rehearse a mismatch).
#include <httplib.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Options {
  fs::path packages;
  int port = 0;
  std::string certificate;
  std::string key;
  std::string publicBase;
  std::string redirect;
  long long cutFirstDownload = -1;
  std::string signKey;
};

struct Release {
  std::string version;
  std::string file;
  std::string notes;
  Json size;
  std::string sha256;
  fs::path path;
  std::string signature;  // the .minisig text, empty when none
};

httplib::Server* runningServer = nullptr;

void stopOnSignal(int) {
  if (runningServer != nullptr) runningServer->stop();
}

std::optional<std::string> fileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

int usage(const std::string& message) {
  std::cerr << message
            << "\n用法：vexto-version-service --packages DIR [--port N] [--cert FILE --key FILE] "
               "[--public-base URL] [--redirect URL] [--cut-first-download BYTES] [--sign-key FILE]\n";
  return 2;
}

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 8192) return std::nullopt;
  return text;
}

std::string base64(const unsigned char* bytes, std::size_t n) {
  std::string text(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // its NUL
  return text;
}

// minisign's prehashed signature of the release's file, made with an unencrypted secret key file: "Ed", the
// KDF ("\0\0": none), "B2", salt, limits, then the key id and the Ed25519 secret key.
std::optional<std::string> signRelease(const Release& release, const fs::path& keyFile, std::string& error) {
  const auto text = readSmallFile(keyFile);
  const std::size_t newline = text ? text->find('\n') : std::string::npos;
  if (newline == std::string::npos) {
    error = "cannot read the secret key " + keyFile.string();
    return std::nullopt;
  }
  std::string line = text->substr(newline + 1);
  line = line.substr(0, line.find_first_of("\r\n"));
  unsigned char key[158];
  std::size_t length = 0;
  if (sodium_base642bin(key, sizeof key, line.data(), line.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != sizeof key || key[0] != 'E' || key[1] != 'd' || key[4] != 'B' || key[5] != '2') {
    error = keyFile.string() + " is not a minisign secret key";
    return std::nullopt;
  }
  if (key[2] != 0 || key[3] != 0) {
    error = keyFile.string() + " is encrypted: make the key with minisign -G -W";
    return std::nullopt;
  }
  const unsigned char* keyId = key + 54;
  const unsigned char* secret = key + 62;

  std::ifstream in(release.path, std::ios::binary);
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<std::size_t>(in.gcount()));
  }
  unsigned char prehash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&hash, prehash, sizeof prehash);

  unsigned char line2[2 + 8 + crypto_sign_BYTES] = {'E', 'D'};
  std::copy_n(keyId, 8, line2 + 2);
  crypto_sign_detached(line2 + 10, nullptr, prehash, sizeof prehash, secret);
  const std::string comment = "file:" + release.file + " version:" + release.version;
  std::vector<unsigned char> covered(line2 + 10, line2 + sizeof line2);
  covered.insert(covered.end(), comment.begin(), comment.end());
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, covered.data(), covered.size(), secret);
  sodium_memzero(key, sizeof key);
  return "untrusted comment: signature from vexto-version-service\n" + base64(line2, sizeof line2) +
         "\ntrusted comment: " + comment + "\n" + base64(global, sizeof global) + "\n";
}

std::optional<Release> loadRelease(const fs::path& dir, std::string& error) {
  std::ifstream in(dir / "release.json", std::ios::binary);
  if (!in) {
    error = "cannot read " + (dir / "release.json").string();
    return std::nullopt;
  }
  const Json description = Json::parse(in, nullptr, false);
  if (!description.is_object() || !description.contains("file") || !description["file"].is_string()) {
    error = "release.json needs at least {\"file\": \"…\"}";
    return std::nullopt;
  }
  Release release;
  release.version = description.value("version", "");
  release.file = description["file"].get<std::string>();
  release.notes = description.value("notes", "");
  release.path = dir / release.file;
  std::error_code ec;
  const auto size = fs::file_size(release.path, ec);
  if (ec) {
    error = "cannot read " + release.path.string() + ": " + ec.message();
    return std::nullopt;
  }
  release.size = description.contains("size") ? description["size"] : Json(size);
  if (description.contains("sha256") && description["sha256"].is_string()) {
    release.sha256 = description["sha256"].get<std::string>();
  } else {
    const auto digest = fileSha256(release.path);
    if (!digest) {
      error = "cannot read " + release.path.string();
      return std::nullopt;
    }
    release.sha256 = *digest;
  }
  return release;
}

void servePackage(const Release& release, httplib::Response& response, long long cutAt) {
  auto in = std::make_shared<std::ifstream>(release.path, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(release.path, ec);
  if (!*in || ec) {
    response.status = 404;
    return;
  }
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("ETag", "\"" + release.sha256 + "\"");
  response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                [in, buffer = std::make_shared<std::vector<char>>(1 << 18), cutAt](
                                    std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  if (cutAt >= 0 && offset >= static_cast<std::size_t>(cutAt)) return false;
                                  if (cutAt >= 0)
                                    length = std::min(length, static_cast<std::size_t>(cutAt) - offset);
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  in->read(buffer->data(),
                                           static_cast<std::streamsize>(std::min(length, buffer->size())));
                                  const auto got = in->gcount();
                                  return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
                                });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("缺少参数：" + arg);
    const std::string value = argv[++i];
    if (arg == "--packages")
      options.packages = value;
    else if (arg == "--port")
      options.port = std::stoi(value);
    else if (arg == "--cert")
      options.certificate = value;
    else if (arg == "--key")
      options.key = value;
    else if (arg == "--public-base")
      options.publicBase = value;
    else if (arg == "--redirect")
      options.redirect = value;
    else if (arg == "--cut-first-download")
      options.cutFirstDownload = std::stoll(value);
    else if (arg == "--sign-key")
      options.signKey = value;
    else
      return usage("未知选项：" + arg);
  }
  if (options.packages.empty()) return usage("需要 --packages");
  if (options.certificate.empty() != options.key.empty()) return usage("--cert 和 --key 要一起给出");

  std::string error;
  std::optional<Release> release = loadRelease(options.packages, error);
  if (!release || sodium_init() < 0) {
    std::cerr << error << "\n";
    return 1;
  }
  if (!options.signKey.empty()) {
    const auto signature = signRelease(*release, options.signKey, error);
    if (!signature) {
      std::cerr << error << "\n";
      return 1;
    }
    release->signature = *signature;
  }
  const std::string folderSignature =
      readSmallFile(options.packages / (release->file + ".minisig")).value_or("");

  const bool tls = !options.certificate.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls)
    server = std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.key.c_str());
  else
    server = std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::cerr << "the certificate or key cannot be used\n";
    return 1;
  }
  const std::string scheme = tls ? "https" : "http";

  server->Get("/api/version/installer-package", [&](const httplib::Request& request,
                                                    httplib::Response& response) {
    if (!options.redirect.empty()) return response.set_redirect(options.redirect + request.target);
    if (request.get_param_value("platform") != "windows") {
      response.status = 404;
      response.set_content(R"({"success":false,"message":"没有适用于该平台的安装包"})", "application/json");
      return;
    }
    const std::string base =
        options.publicBase.empty() ? scheme + "://" + request.get_header_value("Host") : options.publicBase;
    Json answer = {{"success", true},
                   {"message", ""},
                   {"data",
                    {{"version", release->version},
                     {"fileName", release->file},
                     {"size", release->size},
                     {"sha256", release->sha256},
                     {"downloadUrl", base + "/packages/" + release->file},
                     {"notes", release->notes}}}};
    if (!release->signature.empty()) answer["data"]["signature"] = release->signature;
    response.set_content(answer.dump(), "application/json; charset=utf-8");
  });
  std::atomic<bool> cutDone{false};
  server->Get("/packages/(.+)", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.matches[1].str() == release->file + ".minisig") {
      const std::string& signature = release->signature.empty() ? folderSignature : release->signature;
      if (signature.empty()) {
        response.status = 404;
        return;
      }
      response.set_content(signature, "text/plain; charset=utf-8");
      return;
    }
    if (request.matches[1].str() != release->file) {
      response.status = 404;
      return;
    }
    const std::string range = request.get_header_value("Range");
    const std::string ifRange = request.get_header_value("If-Range");
    if (!range.empty()) std::cout << "range " << range << std::endl;
    if (!ifRange.empty()) std::cout << "if-range " << ifRange << std::endl;
    // The library slices the answer by the ranges it parsed from the request, which it hands over as const
    // although it owns it as mutable.
    if (!ifRange.empty() && ifRange != "\"" + release->sha256 + "\"")
      const_cast<httplib::Request&>(request).ranges.clear();
    // Only the first whole download is cut; whatever follows is served in full.
    const bool cut = options.cutFirstDownload >= 0 && range.empty() && !cutDone.exchange(true);
    servePackage(*release, response, cut ? options.cutFirstDownload : -1);
  });

  const int port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                     : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  runningServer = server.get();
  std::signal(SIGINT, stopOnSignal);
  std::signal(SIGTERM, stopOnSignal);
  std::cout << "listening on " << scheme << "://127.0.0.1:" << port << std::endl;
  server->listen_after_bind();
  return 0;
}
