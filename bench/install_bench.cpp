// install_bench sha256 FILE: times fileSha256 on FILE and prints "{seconds} {digest}".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "install/digest.h"
#include "platform/platform.h"

// Times one call that hashes the named file through the system platform, reading included, so the
// seconds also depend on whether the file is already cached. Wrong usage returns 2; a failed hash
// returns 1 with its message on stderr.
int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "sha256") != 0) {
    std::fprintf(stderr, "usage: install_bench sha256 FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto digest =
      vexto::install::fileSha256(vexto::platform::systemPlatform(), vexto::platform::pathFromText(argv[2]));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().c_str());
    return 1;
  }
  std::printf("%.3f %s\n", seconds.count(), digest->c_str());
  return 0;
}
