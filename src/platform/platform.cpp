// The parts of the seam that are the same on every system.
#include "platform/console.h"
#include "platform/system_platform.h"
#include "platform/text.h"

namespace vexto::platform {

namespace {

std::string withCode(std::string message, int code) {
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string osErrorText(int code) {
  return withCode(systemErrorMessage(code), code);
}

std::string errorText(const std::error_code& error) {
  return withCode(errorMessage(error), error.value());
}

// The fileFaultError tests match one exact system code, the std::errc tests any code whose
// category maps it to that condition. A success code gives Other.
ErrorKind errorKindOf(const std::error_code& error) {
  if (!error) return ErrorKind::Other;
  if (error == fileFaultError(FileFault::DiskFull) || error == std::errc::no_space_on_device)
    return ErrorKind::NoSpace;
  if (isNotFound(error)) return ErrorKind::NotFound;
  // Not every transient hold: on Windows that includes access denied, which is mostly what it says.
  if (error == fileFaultError(FileFault::InUse) || error == fileFaultError(FileFault::Locked) ||
      error == std::errc::text_file_busy)
    return ErrorKind::Busy;
  return ErrorKind::Other;
}

// lead is joined on with no separator, so it has to bring its own, such as a colon and a space.
Error osError(std::string lead, const std::error_code& error, const fs::path& path) {
  return Error{std::move(lead) + errorText(error), errorKindOf(error), error.value(), path};
}

Platform& systemPlatform() {
  static SystemPlatform* platform =
      new SystemPlatform;  // never destroyed: a worker still running at the end may use it
  return *platform;
}

void System::endProcess(int status, std::string_view lastWords) {
  writeStandardError(std::string(lastWords) + "\n");
  exitImmediately(status);
}

std::chrono::system_clock::time_point Threads::wallClock() {
  return std::chrono::system_clock::now();
}

std::optional<std::string> FileSystem::readWholeFile(const fs::path& path, std::size_t limit) {
  // The platform:: prefix picks the free function; without it the name would find this member and
  // recurse without end.
  return platform::readWholeFile(path, limit);
}

namespace {

class ReadView final : public FileView {
 public:
  explicit ReadView(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string_view bytes() const override { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

std::shared_ptr<const FileView> FileSystem::viewWholeFile(const fs::path& path, std::size_t limit) {
  // A virtual call, so a class that overrides readWholeFile also decides what this view holds.
  std::optional<std::string> bytes = readWholeFile(path, limit);
  if (!bytes) return nullptr;
  return std::make_shared<const ReadView>(std::move(*bytes));
}

Status FileSystem::createPrivateDirectories(const fs::path& dir) {
  return platform::createPrivateDirectories(dir);
}

std::shared_ptr<const FileView> SystemPlatform::viewWholeFile(const fs::path& path, std::size_t limit) {
  // An empty file cannot be mapped, so it is read instead and comes back as a view of zero bytes;
  // a missing file fails both ways and stays null. The FileSystem:: prefix below keeps this
  // override from calling itself.
  if (auto mapped = mapWholeFile(path, limit)) return mapped;
  return FileSystem::viewWholeFile(path, limit);
}

bool SystemPlatform::pathExists(const fs::path& path) {
  return targetKind(path) != PathKind::Missing;
}

fs::path nearestExisting(FileSystem& files, const fs::path& path) {
  fs::path at = path;
  // pathKind does not follow links, so a dangling link ends the climb as existing.
  while (files.pathKind(at) == PathKind::Missing) {
    fs::path parent = at.parent_path();
    // A missing relative a/b climbs to a, whose parent is empty, and gives the current directory;
    // a root is its own parent and is returned even when missing, which ends the loop.
    if (parent.empty() || parent == at) return parent.empty() ? fs::path(".") : at;
    at = std::move(parent);
  }
  return at;
}

std::vector<std::string> argumentsAsUtf8(int argc, char** argv) {
  return {argv, argv + argc};
}

std::vector<std::string> argumentsAsUtf8(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(text::fromWide(argv[i]));
  return args;
}

}  // namespace vexto::platform
