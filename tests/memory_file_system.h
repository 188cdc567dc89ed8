#pragma once
// File work in memory, for tests that need no real disk: every question about files is answered from one
// model of folders, files, links and other things (a FIFO, say), and the faults of FileFaults apply as they
// do to FakePlatform. It behaves as the POSIX implementation does: names compare exactly, a link is followed
// in the middle of a path and at its end where the system call follows it (opening, listing, flushing), and
// never by the removals, renames, kinds and locks that look at the name itself. Errors are the system's codes
// as fileFaultError gives them. One thread at a time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_faults.h"
#include "platform/platform.h"

namespace vexto::testing {

class MemoryFileSystem : public platform::FileSystem, public FileFaults {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // A folder there from the start, below which a test keeps its files ("/memory"; "C:\memory" on Windows).
  static std::filesystem::path base();
  // The answer of temporaryDirectory, a folder there from the start.
  std::filesystem::path tempDir;

  // ---- Setting up and looking, past the faults: none of these counts as a change. ----

  // A file with bytes (replacing what is there), its missing parents made.
  void writeFile(const std::filesystem::path& path, std::string_view bytes);
  // A folder with its missing parents.
  void makeDirectory(const std::filesystem::path& path);
  // A link at path holding target as given (relative to the link's folder unless absolute), parents made.
  void makeLink(const std::filesystem::path& path, const std::filesystem::path& target);
  // Something that is neither file, folder nor link (a FIFO), parents made.
  void makeOther(const std::filesystem::path& path);
  // What is at path (itself) now belongs to another user, as what they make in a folder open to them does.
  void giveToAnotherUser(const std::filesystem::path& path);
  // The bytes of the file at path, links followed; absent when that is not a file.
  std::optional<std::string> readFile(const std::filesystem::path& path);
  // As testing::treeOf and testing::snapshotOf read the real disk, in the same form.
  std::set<std::string> treeOf(const std::filesystem::path& root);
  std::map<std::string, std::string> snapshotOf(const std::filesystem::path& root);
  // The snapshot as text, one "path: what" a line, for messages.
  std::string listing(const std::filesystem::path& root);
  // Files open through handles this gave out, and locks held.
  int openFiles() const { return openFiles_; }
  std::size_t locksHeld() const { return lockedIds_.size(); }
  // Holds the file at path open as a program that does not share it for deletion (Windows), while what this
  // returns lives: as Windows, not Wine, keeps the rule, the file cannot be removed or moved, nor can a
  // folder above it (a tree removal takes everything else), and findHeldFile there finds it, naming the
  // program given.
  std::shared_ptr<void> holdOpen(const std::filesystem::path& path, std::string program = {},
                                 std::uint32_t processId = 0);

  // ---- File work. ----

  bool pathExists(const std::filesystem::path& path) override;
  std::filesystem::path temporaryDirectory() override { return tempDir; }
  platform::PathKind pathKind(const std::filesystem::path& path) override;
  platform::PathKind targetKind(const std::filesystem::path& path) override;
  std::optional<platform::FileId> fileId(const std::filesystem::path& path) override;
  bool ownedByThisUser(const std::filesystem::path& path) override;
  std::unique_ptr<platform::ReadableFile> openFileForReading(const std::filesystem::path& path,
                                                             std::error_code& error) override;
  std::unique_ptr<platform::WritableFile> openFileForWriting(const std::filesystem::path& path,
                                                             platform::WriteMode mode,
                                                             std::error_code& error) override;
  std::error_code createDirectories(const std::filesystem::path& dir) override;
  Status createPrivateDirectories(const std::filesystem::path& dir) override;
  std::error_code removeDirectoryTree(const std::filesystem::path& dir) override;
  std::error_code removeFile(const std::filesystem::path& file) override;
  std::error_code renamePath(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code listDirectory(const std::filesystem::path& dir,
                                std::vector<std::filesystem::path>& names) override;
  std::error_code flushDirectory(const std::filesystem::path& dir) override;
  std::error_code flushTree(const std::filesystem::path& dir) override;
  std::optional<platform::HeldFile> findHeldFile(const std::filesystem::path& path) override;
  std::error_code freeSpace(const std::filesystem::path& path, std::uint64_t& bytes) override;
  std::unique_ptr<platform::FileLock> lockFile(const std::filesystem::path& path,
                                               std::error_code& error) override;
  std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit) override;

 private:
  struct Node {
    platform::PathKind kind = platform::PathKind::Missing;
    std::shared_ptr<std::string> bytes;  // a file's, shared with the handles open on it
    std::string target;                  // a link's, as text
    std::uint64_t id = 0;
    bool anotherUsers = false;
  };
  // Where a path leads: the key of the name it ends at, and what is there (null: nothing, in a folder that
  // exists), or why it leads nowhere.
  struct Walk {
    std::error_code error;
    std::string key;
    Node* node = nullptr;
  };
  class Reader;
  class Writer;
  class Lock;

  Walk walk(const std::filesystem::path& path, bool followLast);
  // A walk to a folder, links followed: anything else is an error, as opendir gives it.
  Walk folder(const std::filesystem::path& dir);
  Node& add(const std::string& key, platform::PathKind kind);
  std::error_code makeDirectories(const std::filesystem::path& dir);
  std::error_code makeParents(const std::filesystem::path& path);
  // The key of a name the set-up makes: its parents made, nothing there yet (or it throws).
  std::string freshName(const std::filesystem::path& path);
  std::error_code replaceFile(const std::filesystem::path& path, std::shared_ptr<std::string>& bytes);
  // Keys at and below key, in order.
  std::vector<std::string> subtree(const std::string& key) const;
  // Whether a file at key or below it is held open (holdOpen).
  bool heldBelow(const std::string& key);
  std::vector<std::string> children(const std::string& key) const;

  std::map<std::string, Node> nodes_;
  std::uint64_t nextId_ = 1;
  int openFiles_ = 0;
  std::set<std::uint64_t> lockedIds_;
  struct Holder {
    std::string program;
    std::uint32_t processId = 0;
  };
  std::multimap<std::uint64_t, Holder> heldOpenIds_;
};

}  // namespace vexto::testing
