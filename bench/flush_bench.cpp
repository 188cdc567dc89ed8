// flush_bench STRATEGY DIR: hands a freshly written tree to the disk in one of the ways a staged
// installation could, and prints the seconds it took. The ways:
//   syncfs       one syncfs(2) of the file system that holds DIR (what the installer does on Linux)
//   fsync        fsync(2) of every file and every folder, one after the other
//   fdatasync    fdatasync(2) of every file, then fsync(2) of every folder
//   parallel     fdatasync / fsync as above from 8 threads, so that the journal commits are shared
//   sync         sync(2), as `unzip && sync` does
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void walk(const std::string& dir, std::vector<std::string>& files, std::vector<std::string>& dirs) {
  dirs.push_back(dir);
  DIR* stream = opendir(dir.c_str());
  if (!stream) return;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      walk(path, files, dirs);
    } else if (S_ISREG(info.st_mode)) {
      files.push_back(path);
    }
  }
  closedir(stream);
}

bool syncPath(const std::string& path, int (*sync)(int), bool directory) {
  const int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: flush_bench syncfs|fsync|fdatasync|parallel|sync DIR\n");
    return 2;
  }
  const std::string how = argv[1];
  const std::string dir = argv[2];
  std::vector<std::string> files, dirs;
  if (how != "syncfs" && how != "sync") walk(dir, files, dirs);
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if (how == "syncfs") {
    ok = syncPath(dir, syncfs, true);
  } else if (how == "sync") {
    sync();
  } else if (how == "fsync" || how == "fdatasync") {
    for (const auto& f : files) ok = syncPath(f, how == "fsync" ? fsync : fdatasync, false) && ok;
    for (const auto& d : dirs) ok = syncPath(d, fsync, true) && ok;
  } else if (how == "parallel") {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> good{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < files.size() + dirs.size();) {
          const bool isFile = i < files.size();
          if (!syncPath(isFile ? files[i] : dirs[i - files.size()], isFile ? fdatasync : fsync, !isFile))
            good = false;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ok = good;
  } else {
    std::fprintf(stderr, "unknown way %s\n", how.c_str());
    return 2;
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!ok) std::fprintf(stderr, "a flush failed\n");
  std::printf("%.3f\n", seconds.count());
  return ok ? 0 : 1;
}
