// What a failure met through the pipeline carries besides its words: its kind, the system's code and the
// path it was about, as the system of each build reports them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "http_test_server.h"
#include "platform/platform.h"
#include "session/install_worker.h"
#include "session/pipeline.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace vexto::session {
namespace {

namespace fs = std::filesystem;
using platform::FileFault;
using Op = testing::FileFaults::FileOp;

class ErrorKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeZip(package,
                      {testing::zipFile("Vexto.rb", "require 'Vexto/main'\n"), testing::zipDir("Vexto/"),
                       testing::zipFile("Vexto/main.rb", std::string(20000, 'v'))});
  }

  testing::TempDir dir;
  const fs::path package = dir / "pkg.rbz";
  const fs::path plugins = dir / "Plugins";
};

TEST_F(ErrorKinds, FileFailuresCarryKindCodeAndPath) {
  struct Case {
    const char* name;
    std::function<void(testing::FakePlatform&)> arrange;
    fs::path file;  // the package installed; the test's own when empty
    ErrorKind kind;
    std::optional<FileFault> code;  // none: no system error behind it
    fs::path path;
  };
  const fs::path missing = dir / "missing.rbz";
  const Case cases[] = {
      {"a missing package", {}, missing, ErrorKind::NotFound, FileFault::NotFound, missing},
      {"a disk that fills while the files are written",
       [](testing::FakePlatform& fake) { fake.files.diskFullAfterBytes = 1000; },
       {},
       ErrorKind::NoSpace,
       FileFault::DiskFull,
       {}},
      {"too little room before anything is written",
       [](testing::FakePlatform& fake) { fake.files.freeBytes = 100; },
       {},
       ErrorKind::NoSpace,
       std::nullopt,
       plugins},
      {"the previous version held by another program",
       [this](testing::FakePlatform& fake) {
         fs::create_directories(plugins / "Vexto");
         fake.files.injectFault(Op::Rename, plugins / "Vexto", FileFault::InUse);
       },
       {},
       ErrorKind::Busy,
       FileFault::InUse,
       plugins / "Vexto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(plugins);
    testing::FakePlatform fake;
    if (c.arrange) c.arrange(fake);
    const PackageFile file{c.file.empty() ? package : c.file, std::nullopt};
    auto result = installPackageFile(fake, fake, fake, {file, {Target{plugins}}});
    ASSERT_FALSE(result.ok());
    const Error error = std::move(result).takeError();
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_EQ(error.osCode, c.code ? platform::fileFaultError(*c.code).value() : 0) << error.message;
    if (!c.path.empty()) {
      EXPECT_EQ(error.path, c.path);
    } else {
      // Somewhere in what was being written, as the message names it.
      ASSERT_FALSE(error.path.empty());
      EXPECT_EQ(error.path.native().rfind(plugins.native(), 0), 0u) << platform::pathToText(error.path);
      EXPECT_NE(error.message.find(platform::pathToText(error.path)), std::string::npos) << error.message;
    }
  }
}

// The download: a full disk is a full disk there too, and a refused or unreachable address is the
// network's or the address's fault, not the disk's.
TEST_F(ErrorKinds, DownloadFailuresCarryTheirKinds) {
  const std::string bytes = testing::readFile(package);
  testing::HttpTestServer server;
  server.on("/pkg.rbz", [&](const testing::TestRequest&, testing::TestConnection& c) {
    c.respond(200, bytes, "application/octet-stream");
  });
  server.start();
  testing::FakePlatform platform;
  const fs::path destination = dir / "download.part";
  const auto obtain = [&](const std::string& url) {
    const api::PackageInfo info{"2.1.0", "vexto.rbz", bytes.size(), std::string(64, '0'), url, ""};
    return obtainVerifiedPackage(platform, platform, platform, info, {}, {destination}, {});
  };

  platform.files.diskFullAfterBytes = 100;
  const auto full = obtain(server.url("/pkg.rbz"));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.errorKind(), ErrorKind::NoSpace) << full.error();
  // It names the file, which is gone.
  EXPECT_NE(full.error().find(platform::pathToText(destination)), std::string::npos) << full.error();
  EXPECT_FALSE(fs::exists(destination));
  platform.files.diskFullAfterBytes.reset();

  std::string closed;
  {
    testing::HttpTestServer gone;  // its port refuses connections once it has stopped
    gone.start();
    closed = gone.url("/pkg.rbz");
  }
  const auto refused = obtain(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.errorKind(), ErrorKind::Network) << refused.error();

  // A version service that is not asked over HTTPS is refused before anything is sent.
  platform.system.environment["VEXTO_INSTALLER_API_BASE"] = "http://updates.example.test";
  const auto unsafe = queryPackageInfo(platform, platform, "ins-1");
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.errorKind(), ErrorKind::Unsafe) << unsafe.error();
}

}  // namespace
}  // namespace vexto::session
