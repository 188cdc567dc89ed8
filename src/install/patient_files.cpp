/*
 * Passes file operations on to another file system and repeats one that fails because something
 * holds the file for a moment. Every method hands its operation to `patiently`, which retries
 * until it succeeds, fails for a lasting reason or runs out of patience. The last error is
 * returned unchanged, so callers see the same results as from the wrapped file system, only later.
 */
#include "install/patient_files.h"

#include <algorithm>

namespace vexto::install {

namespace fs = std::filesystem;

namespace {

// The pauses run 50, 100, 200, 400, 800 and then 1000 ms each time.
constexpr std::chrono::milliseconds FIRST_PAUSE{50};
constexpr std::chrono::milliseconds LONGEST_PAUSE{1000};

}  // namespace

// The deadline is checked after the attempt, so even zero patience gives one try. A pause is not
// shortened to fit, so the wait may overrun by up to one pause. The operation must bear being run
// repeatedly.
template <typename Operation>
std::error_code PatientFiles::patiently(Operation operation) {
  const auto deadline = threads_.now() + patience_;
  std::chrono::milliseconds pause = FIRST_PAUSE;
  for (;;) {
    const std::error_code error = operation();
    if (!error || !platform::isTransientHold(error) || threads_.now() >= deadline) return error;
    threads_.sleepFor(pause);
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
}

std::unique_ptr<platform::ReadableFile> PatientFiles::openFileForReading(const fs::path& path,
                                                                         std::error_code& error) {
  std::unique_ptr<platform::ReadableFile> file;
  error = patiently([&] {
    // A fresh error for each try, so an earlier failure can't outlive a later success.
    std::error_code failure;
    file = files_.openFileForReading(path, failure);
    return failure;
  });
  return file;
}

std::unique_ptr<platform::WritableFile> PatientFiles::openFileForWriting(const fs::path& path,
                                                                         platform::WriteMode mode,
                                                                         std::error_code& error) {
  std::unique_ptr<platform::WritableFile> file;
  error = patiently([&] {
    std::error_code failure;
    file = files_.openFileForWriting(path, mode, failure);
    return failure;
  });
  return file;
}

std::error_code PatientFiles::createDirectories(const fs::path& dir) {
  return patiently([&] { return files_.createDirectories(dir); });
}

std::error_code PatientFiles::createNewDirectory(const fs::path& dir) {
  return patiently([&] { return files_.createNewDirectory(dir); });
}

std::error_code PatientFiles::removeDirectoryTree(const fs::path& dir) {
  return patiently([&] { return files_.removeDirectoryTree(dir); });
}

std::error_code PatientFiles::removeFile(const fs::path& file) {
  return patiently([&] { return files_.removeFile(file); });
}

std::error_code PatientFiles::renamePath(const fs::path& from, const fs::path& to) {
  return patiently([&] { return files_.renamePath(from, to); });
}

std::error_code PatientFiles::listDirectory(const fs::path& dir, std::vector<fs::path>& names) {
  return patiently([&] {
    // Drops what a failed try may have listed, which would otherwise appear twice.
    names.clear();
    return files_.listDirectory(dir, names);
  });
}

std::error_code PatientFiles::flushDirectory(const fs::path& dir) {
  return patiently([&] { return files_.flushDirectory(dir); });
}

std::error_code PatientFiles::flushTree(const fs::path& dir) {
  return patiently([&] { return files_.flushTree(dir); });
}

// The error travels inside the result, so the one from `patiently` is dropped. Finding nothing
// counts as success and ends the wait.
std::optional<platform::HeldFile> PatientFiles::findHeldFile(const fs::path& path) {
  std::optional<platform::HeldFile> held;
  (void)patiently([&] {
    held = files_.findHeldFile(path);
    return held ? held->error : std::error_code();
  });
  return held;
}

}  // namespace vexto::install
