// Downloads one URL with the installer's own download code and prints the byte count and the seconds taken.
//   download_bench URL DESTINATION
#include <chrono>
#include <cstdio>
#include <string>

#include "api/download.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench URL DESTINATION\n");
    return 2;
  }
  std::uint64_t pieces = 0;
  const auto started = std::chrono::steady_clock::now();
  vexto::platform::Platform& real = vexto::platform::systemPlatform();
  const auto result = vexto::api::downloadPackage(
      real, real, real, argv[1], vexto::platform::pathFromText(argv[2]), vexto::api::DestinationMode::Replace,
      UINT64_MAX, [&](std::uint64_t) { ++pieces; });
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%llu %.3f %llu\n", static_cast<unsigned long long>(*result), seconds.count(),
              static_cast<unsigned long long>(pieces));
  return 0;
}
