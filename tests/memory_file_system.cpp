/*
 * Keeps a whole file system in one sorted map from a full path key to a node, so code written
 * against the platform interface can run without a disk. Operations resolve their path with walk,
 * which yields an error, a key and a node; a null node without an error means the name is free and
 * can be added under that key. Nodes carry an id that outlives a rename, and holds and locks are
 * recorded by id. Operations that alter the tree ask change() first, most after asking faultOf,
 * while the setup helpers ask neither. Handles share a node's bytes but refer back to the file
 * system, so it must outlive them.
 */
#include "memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace vexto::testing {

namespace fs = std::filesystem;
using platform::FileFault;
using platform::PathKind;

namespace {

std::error_code fault(FileFault which) {
  return platform::fileFaultError(which);
}
// The codes without a FileFault of their own, as errno names them on every system.
std::error_code generic(std::errc code) {
  return std::make_error_code(code);
}

constexpr int MAX_LINKS = 40;  // as Linux follows, then ELOOP
constexpr std::uint64_t DEFAULT_FREE_BYTES = std::uint64_t(1) << 40;

// A root's key: its name (a drive on Windows) and "/"; every other key is its parent's key, "/" unless the
// parent is a root, and the name.
std::string rootKey(const fs::path& path) {
  return platform::pathToText(path.root_name()) + "/";
}
bool isRoot(const std::string& key) {
  // Only root keys end in "/", so this one character tells them apart. childKey and prefixOf rely
  // on it to avoid "//a" below the root "/".
  return !key.empty() && key.back() == '/';
}
std::string childKey(const std::string& parent, const std::string& name) {
  return isRoot(parent) ? parent + name : parent + "/" + name;
}
std::string parentKey(const std::string& key) {
  if (isRoot(key)) return key;
  // "/memory/temp" becomes "/memory". For "/memory" the cut leaves "" and for "C:/a" it leaves
  // "C:"; neither contains a slash, so one is put back to give the root's key.
  std::string parent = key.substr(0, key.rfind('/'));
  if (parent.find('/') == std::string::npos) parent += '/';
  return parent;
}
std::string prefixOf(const std::string& key) {
  return isRoot(key) ? key : key + "/";
}

// A path that ends in a separator names a folder: Linux then follows a link there, and what must not be a
// folder is refused.
bool endsInSeparator(const fs::path& path) {
  // A bare root such as "/" has no file name either, but has_relative_path keeps it out: "/a/" is
  // true, while "/a" and "/" are false.
  return path.has_relative_path() && !path.has_filename();
}
fs::path withoutSeparator(const fs::path& path) {
  return endsInSeparator(path) ? path.parent_path() : path;
}

std::deque<std::string> componentsOf(const fs::path& path) {
  std::deque<std::string> parts;
  // Iterating "/a/b/" yields "a", "b" and an empty last part. That empty part is kept on purpose,
  // because walk recognises the trailing separator by it.
  for (const fs::path& part : path.relative_path()) parts.push_back(platform::pathToText(part));
  return parts;
}

}  // namespace

// ---- Handles ----

class MemoryFileSystem::Reader final : public platform::ReadableFile {
 public:
  // Sharing the bytes rather than the node lets an open handle go on reading after its name was
  // removed or renamed. A later truncation in place does show through.
  Reader(MemoryFileSystem& owner, std::shared_ptr<std::string> bytes, bool seekable)
      : owner_(owner), bytes_(std::move(bytes)), seekable_(seekable) {
    ++owner_.openFiles_;
  }
  ~Reader() override { --owner_.openFiles_; }
  std::error_code readAt(std::uint64_t offset, void* buffer, std::size_t n, std::size_t& got) override {
    // Set before the first return, so got is 0 on failure and at the end of the file too.
    got = 0;
    if (!seekable_) return generic(std::errc::invalid_seek);  // pread on a FIFO
    if (offset < bytes_->size()) {
      // The read is cut at the end of the file: with 10 bytes, offset 8 and n 4, got is 2. An
      // offset at or past the end is no error and gives 0 bytes, and the test above also keeps the
      // subtraction from wrapping around.
      got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_->size() - offset));
      std::memcpy(buffer, bytes_->data() + offset, got);
    }
    return {};
  }
  std::error_code size(std::uint64_t& bytes) override {
    bytes = bytes_->size();
    return {};
  }

 private:
  MemoryFileSystem& owner_;
  std::shared_ptr<std::string> bytes_;
  bool seekable_;
};

class MemoryFileSystem::Writer final : public platform::WritableFile {
 public:
  Writer(MemoryFileSystem& owner, std::shared_ptr<std::string> bytes)
      : owner_(owner), bytes_(std::move(bytes)) {
    ++owner_.openFiles_;
  }
  ~Writer() override { close(); }
  // Whether and how much is written is up to countedWrite; the lambda appends only the part it is
  // handed. Appending always goes to the current end, so two writers on one file do not overwrite
  // each other.
  std::error_code write(std::string_view bytes) override {
    if (!bytes_) return generic(std::errc::bad_file_descriptor);
    return owner_.countedWrite(bytes, [this](std::string_view fits) {
      bytes_->append(fits);
      return std::error_code();
    });
  }
  std::error_code flush() override { return {}; }
  std::error_code close() override {
    // A null bytes_ marks a closed writer. It keeps openFiles_ from being counted down twice when
    // the destructor runs after an explicit close, and makes a later write fail.
    if (bytes_) {
      bytes_.reset();
      --owner_.openFiles_;
    }
    return {};
  }

 private:
  MemoryFileSystem& owner_;
  std::shared_ptr<std::string> bytes_;
};

// As the real lock: the file goes with the lock, while its name is still that file.
class MemoryFileSystem::Lock final : public platform::FileLock {
 public:
  Lock(MemoryFileSystem& owner, fs::path path, std::uint64_t id)
      : owner_(owner), path_(std::move(path)), id_(id) {
    owner_.lockedIds_.insert(id_);
  }
  ~Lock() override {
    // The path is looked up afresh because the name may have been removed or reused since. A file
    // made again under the same name has a new id, so it is left alone. The id is released in
    // either case.
    const Walk at = owner_.walk(path_, false);
    if (at.node != nullptr && at.node->id == id_) owner_.nodes_.erase(at.key);
    owner_.lockedIds_.erase(id_);
  }

 private:
  MemoryFileSystem& owner_;
  fs::path path_;
  std::uint64_t id_;
};

// ---- The model ----

MemoryFileSystem::MemoryFileSystem() : tempDir(platform::joinPath(base(), "temp")) {
  makeDirectory(base());
  makeDirectory(tempDir);
}

MemoryFileSystem::~MemoryFileSystem() = default;

fs::path MemoryFileSystem::base() {
#ifdef _WIN32
  return platform::pathFromText("C:\\memory");
#else
  return "/memory";
#endif
}

MemoryFileSystem::Node& MemoryFileSystem::add(const std::string& key, PathKind kind) {
  // An existing node under this key would be overwritten with a new id and fresh bytes, so callers
  // make sure that the name is free. Folders and links get null bytes; only File and Other nodes
  // may have theirs dereferenced.
  Node& node = nodes_[key];
  node = Node{kind,
              kind == PathKind::File || kind == PathKind::Other ? std::make_shared<std::string>() : nullptr,
              "", nextId_++};
  return node;
}

// Resolves a path one name at a time, with at as the key of the folder reached so far and rest as
// the names still to go. Links are followed everywhere but at the last name, where followLast or a
// trailing separator decides. On an error the node is null.
MemoryFileSystem::Walk MemoryFileSystem::walk(const fs::path& path, bool followLast) {
  // A path without a root directory starts at the root of base(), not in base() itself: "x/y" is
  // looked up as "/x/y" on Linux. The root's node is made on first use.
  std::string at = path.has_root_directory() ? rootKey(path) : rootKey(base());
  if (nodes_.find(at) == nodes_.end()) add(at, PathKind::Directory);
  std::deque<std::string> rest = componentsOf(path);
  int links = 0;
  const auto onlyDots = [&rest] {
    return std::all_of(rest.begin(), rest.end(), [](const std::string& s) { return s.empty() || s == "."; });
  };
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // at holds no unresolved link, so ".." after a link to a folder leads to the parent of the
      // link's target, not of the link. At a root it stays where it is.
      at = parentKey(at);
      continue;
    }
    const std::string next = childKey(at, name);
    // A name is the last one if nothing but empty parts and "." follows. In "a/.." the "a" is
    // therefore not last and has to be an existing folder.
    const bool last = onlyDots();
    // "name/" or "name/." asks for a folder: a link there is followed.
    const bool asFolder = last && !rest.empty();
    const auto found = nodes_.find(next);
    if (found == nodes_.end()) {
      // A missing last name is no error: callers that create something use the returned key. A
      // missing name earlier in the path is NotFound, since its folder does not exist.
      if (last) return {{}, next, nullptr};
      return {fault(FileFault::NotFound), next, nullptr};
    }
    Node& node = found->second;
    if (node.kind == PathKind::Link && (!last || followLast || asFolder)) {
      // The count covers the whole walk, including links met inside other links' targets, so a
      // link to itself ends here at the 41st step instead of looping forever.
      if (++links > MAX_LINKS) return {generic(std::errc::too_many_symbolic_link_levels), next, nullptr};
      const fs::path target = platform::pathFromText(node.target);
      // A relative target leaves at alone, as at is still the folder that contains the link. An
      // absolute one starts again from its own root.
      if (target.has_root_directory()) at = rootKey(target);
      std::deque<std::string> parts = componentsOf(target);
      // The target's names go before what is left: with "l" pointing to "d/e", "/memory/l/x"
      // continues from "/memory" with "d", "e", "x".
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last) {
      if (asFolder && node.kind != PathKind::Directory)
        return {fault(FileFault::NotADirectory), next, nullptr};
      return {{}, next, &node};
    }
    if (node.kind != PathKind::Directory) return {fault(FileFault::NotADirectory), next, nullptr};
    at = next;
  }
  // Reached when no name is left to look up, as for "/" or "/memory/temp/..", where at is already
  // the key of the answer.
  return {{}, at, &nodes_[at]};
}

// The key itself, unless it is a root or missing, and then everything below it in key order. The
// keys are copies, so callers may erase nodes while going through them.
std::vector<std::string> MemoryFileSystem::subtree(const std::string& key) const {
  std::vector<std::string> keys;
  if (nodes_.count(key) != 0 && !isRoot(key)) keys.push_back(key);
  const std::string prefix = prefixOf(key);
  // The search starts at the prefix with its slash because siblings can sort in between: "/m/a-b"
  // comes after "/m/a" but before "/m/a/x". Walking on from the key itself would stop too early or
  // take in "a-b".
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it)
    if (it->first != prefix) keys.push_back(it->first);
  return keys;
}

std::vector<std::string> MemoryFileSystem::children(const std::string& key) const {
  const std::string prefix = prefixOf(key);
  std::vector<std::string> names;
  for (const std::string& below : subtree(key)) {
    if (below == key) continue;
    const std::string name = below.substr(prefix.size());
    // A remainder with a slash lies deeper: below "/memory", "a" is kept and "a/b" is dropped.
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

// As std::filesystem::create_directories does it: links followed; a name that is there must lead to a folder.
std::error_code MemoryFileSystem::makeDirectories(const fs::path& dir) {
  // The path is rebuilt name by name and walked from the root each time, so links in earlier names
  // are resolved and own.key is the real place for a new folder. Folders made before a failure
  // stay.
  fs::path prefix = dir.root_path();
  for (const fs::path& part : withoutSeparator(dir).relative_path()) {
    prefix /= part;
    const Walk own = walk(prefix, false);
    if (own.error) return own.error;
    if (own.node == nullptr) {
      add(own.key, PathKind::Directory);
      continue;
    }
    if (own.node->kind == PathKind::Directory) continue;
    // Something other than a folder or link is in the way. The code depends on its place: for "x/"
    // with a file "x" as the last name it is AlreadyExists, otherwise NotADirectory.
    if (own.node->kind != PathKind::Link)
      return fault(endsInSeparator(dir) && prefix == withoutSeparator(dir) ? FileFault::AlreadyExists
                                                                           : FileFault::NotADirectory);
    const Walk target = walk(prefix, true);
    if (target.error) return target.error;
    if (target.node == nullptr) return fault(FileFault::AlreadyExists);  // mkdir on a link to nowhere
    if (target.node->kind != PathKind::Directory) return fault(FileFault::NotADirectory);
  }
  return {};
}

std::error_code MemoryFileSystem::makeParents(const fs::path& path) {
  return path.has_parent_path() ? makeDirectories(path.parent_path()) : std::error_code();
}

// open(O_CREAT | O_TRUNC): links followed, a link to nowhere makes its target.
std::error_code MemoryFileSystem::replaceFile(const fs::path& path, std::shared_ptr<std::string>& bytes) {
  const Walk at = walk(path, true);
  if (at.error) return at.error;
  // After a link to nowhere, at.key is the key of the link's target, so the file is made there and
  // the link stays as it is.
  if (at.node == nullptr) {
    bytes = add(at.key, PathKind::File).bytes;
    return {};
  }
  if (at.node->kind == PathKind::Directory) return fault(FileFault::IsADirectory);
  if (at.node->kind == PathKind::Other) return generic(std::errc::no_such_device_or_address);
  // Emptied in place instead of replaced by a new node, so the id stays the same, and with it
  // holds and locks, and handles already open see the change.
  at.node->bytes->clear();
  bytes = at.node->bytes;
  return {};
}

// ---- Setting up and looking ----

void MemoryFileSystem::writeFile(const fs::path& path, std::string_view bytes) {
  std::shared_ptr<std::string> file;
  // The parents have to come first, since walk reports a missing folder as NotFound. Either step
  // yields an error code that counts as true when it failed.
  if (makeParents(path) || replaceFile(path, file))
    throw std::runtime_error("cannot write " + platform::pathToText(path));
  file->assign(bytes);
}

void MemoryFileSystem::makeDirectory(const fs::path& path) {
  if (makeDirectories(path)) throw std::runtime_error("cannot make " + platform::pathToText(path));
}

// Makes the parents and returns the key for a name at which nothing exists yet. A link counts as
// something there, so makeLink and makeOther throw rather than replace a node.
std::string MemoryFileSystem::freshName(const fs::path& path) {
  if (!makeParents(path)) {
    const Walk at = walk(path, false);
    if (!at.error && at.node == nullptr) return at.key;
  }
  throw std::runtime_error("cannot make " + platform::pathToText(path));
}

void MemoryFileSystem::makeLink(const fs::path& path, const fs::path& target) {
  // The target is stored as text and resolved only when a walk meets the link, so it may be
  // relative or lead to nothing.
  add(freshName(path), PathKind::Link).target = platform::pathToText(target);
}

void MemoryFileSystem::makeOther(const fs::path& path) {
  add(freshName(path), PathKind::Other);
}

void MemoryFileSystem::giveToAnotherUser(const fs::path& path) {
  const Walk at = walk(path, false);
  if (at.node == nullptr) throw std::runtime_error("nothing at " + platform::pathToText(path));
  at.node->anotherUsers = true;
}

std::optional<std::string> MemoryFileSystem::readFile(const fs::path& path) {
  const Walk at = walk(path, true);
  if (at.node == nullptr || at.node->kind != PathKind::File) return std::nullopt;
  return *at.node->bytes;
}

// Names are relative to root, which is itself left out, and folders end in "/": a folder "b" with
// a file "c" gives "b/" and "b/c". A link to a folder gets the slash too, but its contents are not
// listed below it, because subtree goes by keys.
std::set<std::string> MemoryFileSystem::treeOf(const fs::path& root) {
  std::set<std::string> found;
  const Walk at = walk(root, true);
  if (at.node == nullptr) return found;
  const std::string prefix = prefixOf(at.key);
  for (const std::string& key : subtree(at.key)) {
    if (key == at.key) continue;
    const Walk target = walk(platform::pathFromText(key), true);  // a link to a folder counts as a folder
    found.insert(key.substr(prefix.size()) +
                 (target.node != nullptr && target.node->kind == PathKind::Directory ? "/" : ""));
  }
  return found;
}

// Unlike treeOf this does not follow links below root: the text records the target itself, so a
// link pointed elsewhere shows up as a difference.
std::map<std::string, std::string> MemoryFileSystem::snapshotOf(const fs::path& root) {
  std::map<std::string, std::string> found;
  const Walk at = walk(root, true);
  if (at.node == nullptr) return found;
  const std::string prefix = prefixOf(at.key);
  for (const std::string& key : subtree(at.key)) {
    if (key == at.key) continue;
    const Node& node = nodes_.at(key);
    std::string& what = found[key.substr(prefix.size())];
    switch (node.kind) {
      case PathKind::Link:
        what = "link:" + node.target;
        break;
      case PathKind::Directory:
        what = "dir";
        break;
      case PathKind::File:
        what = "file:" + *node.bytes;
        break;
      default:
        what = "file held open";  // what testing::snapshotOf makes of what it cannot read
    }
  }
  return found;
}

std::string MemoryFileSystem::listing(const fs::path& root) {
  std::string text;
  for (const auto& [path, what] : snapshotOf(root)) text += path + ": " + what + "\n";
  return text;
}

std::shared_ptr<void> MemoryFileSystem::holdOpen(const fs::path& path, std::string program,
                                                 std::uint32_t processId) {
  const Walk at = walk(path, true);
  if (at.node == nullptr) throw std::runtime_error("nothing to hold at " + platform::pathToText(path));
  const std::uint64_t id = at.node->id;
  heldOpenIds_.emplace(id, Holder{std::move(program), processId});
  // The pointer is null and serves only for its deleter, which runs when the last copy goes and
  // erases one entry for this id. The deleter uses this, so the hold must be released before the
  // file system is destroyed.
  return std::shared_ptr<void>(nullptr, [this, id](void*) { heldOpenIds_.erase(heldOpenIds_.find(id)); });
}

// ---- File work ----

bool MemoryFileSystem::pathExists(const fs::path& path) {
  // Links are followed, so a link to nowhere does not exist here, although pathKind reports it as
  // a Link.
  return targetKind(path) != PathKind::Missing;
}

PathKind MemoryFileSystem::pathKind(const fs::path& path) {
  const Walk at = walk(path, false);
  return at.node == nullptr ? PathKind::Missing : at.node->kind;
}

PathKind MemoryFileSystem::targetKind(const fs::path& path) {
  const Walk at = walk(path, true);
  // A path that fails to resolve, such as one through a file or a loop of links, is reported as
  // Missing as well.
  return at.node == nullptr ? PathKind::Missing : at.node->kind;
}

std::optional<platform::FileId> MemoryFileSystem::fileId(const fs::path& path) {
  const Walk at = walk(path, false);
  if (at.node == nullptr) return std::nullopt;
  // The first number is the same for every node, so two ids differ only by the node's own. A link
  // is not followed and answers with its own id.
  return platform::FileId{1, at.node->id};
}

bool MemoryFileSystem::ownedByThisUser(const fs::path& path) {
  const Walk at = walk(path, false);
  // Nothing at the path gives false, just as a node marked by giveToAnotherUser does.
  return at.node != nullptr && !at.node->anotherUsers;
}

std::unique_ptr<platform::ReadableFile> MemoryFileSystem::openFileForReading(const fs::path& path,
                                                                             std::error_code& error) {
  // Asked before the lookup, so a fault is reported even for a path that does not exist. Reading
  // alters nothing and does not ask change().
  if ((error = faultOf(FileOp::OpenForReading, path))) return nullptr;
  const Walk at = walk(path, true);
  if (at.error || at.node == nullptr) {
    error = at.error ? at.error : fault(FileFault::NotFound);
    return nullptr;
  }
  if (at.node->kind == PathKind::Directory) {
    error = fault(FileFault::IsADirectory);
    return nullptr;
  }
  error.clear();
  // An Other node opens without error but is not seekable, so the failure comes only with the
  // first readAt.
  return std::make_unique<Reader>(*this, at.node->bytes, at.node->kind == PathKind::File);
}

std::unique_ptr<platform::WritableFile> MemoryFileSystem::openFileForWriting(const fs::path& path,
                                                                             platform::WriteMode mode,
                                                                             std::error_code& error) {
  if ((error = faultOf(FileOp::OpenForWriting, path))) return nullptr;
  if ((error = change())) return nullptr;
  std::shared_ptr<std::string> bytes;
  if (endsInSeparator(path)) {
    // No file can be made at a name with a trailing separator. The walk is still done so that a
    // missing or wrong folder further up is reported in preference to IsADirectory.
    const Walk at = walk(withoutSeparator(path), false);
    error = at.error ? at.error : fault(FileFault::IsADirectory);
    return nullptr;
  }
  if (mode == platform::WriteMode::CreateNewThenFlush) {
    // O_EXCL: whatever is at the name refuses, a link included.
    const Walk at = walk(path, false);
    if (at.error) {
      error = at.error;
      return nullptr;
    }
    if (at.node != nullptr) {
      error = fault(FileFault::AlreadyExists);
      return nullptr;
    }
    bytes = add(at.key, PathKind::File).bytes;
  } else if (mode == platform::WriteMode::Append) {
    // Links are followed here, so appending through a link to nowhere creates the target. An
    // existing file keeps its bytes and the writer continues at their end.
    const Walk at = walk(path, true);
    if (at.error) {
      error = at.error;
      return nullptr;
    }
    if (at.node == nullptr) {
      bytes = add(at.key, PathKind::File).bytes;
    } else if (at.node->kind != PathKind::File) {
      error = fault(at.node->kind == PathKind::Directory ? FileFault::IsADirectory : FileFault::AccessDenied);
      return nullptr;
    } else {
      bytes = at.node->bytes;
    }
  } else if ((error = replaceFile(path, bytes))) {
    return nullptr;
  }
  // error is clear at this point: the last code assigned to it was a success from change() or
  // replaceFile.
  return std::make_unique<Writer>(*this, std::move(bytes));
}

std::error_code MemoryFileSystem::createDirectories(const fs::path& dir) {
  if (auto error = faultOf(FileOp::CreateDirectories, dir)) return error;
  if (auto error = change()) return error;
  return makeDirectories(dir);
}

std::error_code MemoryFileSystem::createNewDirectory(const fs::path& dir) {
  if (auto error = faultOf(FileOp::CreateDirectories, dir)) return error;
  if (auto error = change()) return error;
  // Only the last folder is made; a missing parent comes back from walk as NotFound. Anything at
  // the name refuses, even a folder or a link to one.
  const Walk at = walk(dir, false);
  if (at.error) return at.error;
  if (at.node != nullptr) return fault(FileFault::AlreadyExists);
  add(at.key, PathKind::Directory);
  return {};
}

Status MemoryFileSystem::createPrivateDirectories(const fs::path& dir) {
  if (auto error = faultOf(FileOp::CreateDirectories, dir)) return platform::osError("", error, dir);
  if (auto error = change()) return platform::osError("", error, dir);
  // Without a trailing separator pathKind stops at the link itself, which is then refused, whereas
  // makeDirectories would accept a link that leads to a folder. A path that cannot be resolved
  // counts as Missing here, and makeDirectories then reports the actual error.
  const PathKind own = pathKind(dir);
  if (own == PathKind::Link)
    return Error{platform::pathToText(dir) + " 是一个链接，不是目录", ErrorKind::Unsafe, 0, dir};
  if (own != PathKind::Missing && own != PathKind::Directory)
    return Error{platform::pathToText(dir) + " 不是目录", ErrorKind::Other, 0, dir};
  if (auto error = makeDirectories(dir)) return platform::osError("", error, dir);
  return {};
}

std::error_code MemoryFileSystem::removeDirectoryTree(const fs::path& dir) {
  if (auto error = faultOf(FileOp::RemoveDirectoryTree, dir)) return error;
  if (auto error = change()) return error;
  const Walk at = walk(dir, false);
  if (at.error) return at.error;
  if (at.node == nullptr) return fault(FileFault::NotFound);
  // The separator made walk follow the link, so at is the folder behind it. That folder and the
  // link both stay; only what is below the folder goes.
  if (endsInSeparator(dir) && pathKind(withoutSeparator(dir)) == PathKind::Link) {
    // As remove_all does it: through the link, everything in the folder goes; then the link is no folder.
    if (at.node->kind == PathKind::Directory)
      for (const std::string& key : subtree(at.key))
        if (key != at.key) nodes_.erase(key);
    return fault(FileFault::NotADirectory);
  }
  // Without a separator only the link goes, and what it points to is untouched.
  if (at.node->kind == PathKind::Link) {
    nodes_.erase(at.key);
    return {};
  }
  if (at.node->kind != PathKind::Directory) return fault(FileFault::NotADirectory);
  if (isRoot(at.key)) return generic(std::errc::device_or_resource_busy);
  // As Windows does it: everything goes but a held file and the folders above it.
  const std::vector<std::string> keys = subtree(at.key);
  // Each held node keeps itself and the folders up to at.key. Removing "/memory/a" with
  // "/memory/a/b/c" held keeps that file, "/memory/a/b" and "/memory/a"; "/memory" is shorter than
  // at.key and ends the loop. The rest is erased even though the call returns InUse.
  std::set<std::string> kept;
  for (const std::string& key : keys)
    if (heldOpenIds_.count(nodes_.at(key).id) != 0)
      for (std::string up = key; up.size() >= at.key.size(); up = up.substr(0, up.rfind('/')))
        kept.insert(up);
  for (const std::string& key : keys)
    if (kept.count(key) == 0) nodes_.erase(key);
  return kept.empty() ? std::error_code() : fault(FileFault::InUse);
}

std::error_code MemoryFileSystem::removeFile(const fs::path& file) {
  if (auto error = faultOf(FileOp::RemoveFile, file)) return error;
  if (auto error = change()) return error;
  // The separator is dropped so that the walk stops at a link itself, which is what gets removed.
  // The separator still matters below, where "file/" is refused as NotADirectory.
  const Walk at = walk(withoutSeparator(file), false);
  if (at.error) return at.error;
  if (at.node == nullptr) return fault(FileFault::NotFound);
  if (at.node->kind == PathKind::Directory) return fault(FileFault::IsADirectory);
  if (endsInSeparator(file)) return fault(FileFault::NotADirectory);
  // Only holds from holdOpen stand in the way. A file with an open Reader or Writer is removed,
  // and the handle keeps its bytes.
  if (heldBelow(at.key)) return fault(FileFault::InUse);
  nodes_.erase(at.key);
  return {};
}

std::error_code MemoryFileSystem::renamePath(const fs::path& from, const fs::path& to) {
  if (auto error = faultOf(FileOp::Rename, from)) return error;
  if (auto error = change()) return error;
  // Both folders are looked up before either name, as Linux does.
  const Walk source = walk(withoutSeparator(from), false);
  if (source.error) return source.error;
  const Walk target = walk(to, false);
  if (target.error) return target.error;
  if (source.node == nullptr) return fault(FileFault::NotFound);
  // A rename never replaces anything: an existing target refuses, be it an empty folder, a link or
  // the source itself.
  if (target.node != nullptr) return fault(FileFault::AlreadyExists);
  if (endsInSeparator(from) && source.node->kind != PathKind::Directory)
    return fault(FileFault::NotADirectory);
  // A folder cannot move below itself. The added "/" matters: "/m/ab" is not inside "/m/a"
  // although its key starts the same way.
  if (isRoot(source.key) || target.key.starts_with(source.key + "/"))
    return generic(std::errc::invalid_argument);
  // Windows moves no file held open without delete sharing, nor a folder with such a file below it.
  if (heldBelow(source.key)) return fault(FileFault::InUse);
  std::map<std::string, Node> moved;
  for (const std::string& key : subtree(source.key)) {
    // Only the front of the key changes: moving "/memory/a" to "/memory/b" turns "/memory/a/x"
    // into "/memory/b/x". The nodes move with their ids and bytes, so locks and open handles stay
    // valid.
    moved.emplace(target.key + key.substr(source.key.size()), std::move(nodes_.at(key)));
    nodes_.erase(key);
  }
  nodes_.merge(moved);
  return {};
}

MemoryFileSystem::Walk MemoryFileSystem::folder(const fs::path& dir) {
  Walk at = walk(dir, true);
  if (!at.error && at.node == nullptr) at.error = fault(FileFault::NotFound);
  // The check before this has set an error for a null node, so the node is dereferenced only when
  // there is one.
  if (!at.error && at.node->kind != PathKind::Directory) at.error = fault(FileFault::NotADirectory);
  return at;
}

std::error_code MemoryFileSystem::listDirectory(const fs::path& dir, std::vector<fs::path>& names) {
  if (auto error = faultOf(FileOp::ListDirectory, dir)) return error;
  const Walk at = folder(dir);
  if (at.error) return at.error;
  // Cleared only once the folder is found, so on failure names keeps what the caller had in it.
  // The entries are bare names in key order, not full paths.
  names.clear();
  for (const std::string& name : children(at.key)) names.push_back(platform::pathFromText(name));
  return {};
}

std::error_code MemoryFileSystem::flushDirectory(const fs::path& dir) {
  if (auto error = faultOf(FileOp::FlushDirectory, dir)) return error;
  // There is nothing to write out in memory; what remains is the check that dir leads to a folder.
  return folder(dir).error;
}

std::error_code MemoryFileSystem::flushTree(const fs::path& dir) {
  if (auto error = faultOf(FileOp::FlushTree, dir)) return error;
  return folder(dir).error;
}

std::optional<platform::HeldFile> MemoryFileSystem::findHeldFile(const fs::path& path) {
  // A fault is returned as a HeldFile with its error and no program, so a caller must look at the
  // error before taking the result for a held file.
  if (auto error = faultOf(FileOp::CheckHeldOpen, path)) return platform::HeldFile{error, path, {}, 0};
  const Walk at = walk(path, false);
  if (at.node == nullptr) return std::nullopt;
  // Covers the path itself and everything below it, and reports the first held node in key order.
  for (const std::string& below : subtree(at.key)) {
    const auto holder = heldOpenIds_.find(nodes_.at(below).id);
    if (holder == heldOpenIds_.end()) continue;
    // The result is spelled as the caller wrote the path: for "/memory/a" and the key
    // "/memory/a/b.txt" the part after the slash, "b.txt", is joined to path.
    const fs::path held =
        below.size() > at.key.size() ? platform::joinPath(path, below.substr(at.key.size() + 1)) : path;
    return platform::HeldFile{fault(FileFault::InUse), held, holder->second.program,
                              holder->second.processId};
  }
  return std::nullopt;
}

bool MemoryFileSystem::heldBelow(const std::string& key) {
  for (const std::string& below : subtree(key))
    if (heldOpenIds_.count(nodes_.at(below).id) != 0) return true;
  return false;
}

std::error_code MemoryFileSystem::freeSpace(const fs::path&, std::uint64_t& bytes) {
  bytes = freeBytes.value_or(DEFAULT_FREE_BYTES);
  return {};
}

std::unique_ptr<platform::FileLock> MemoryFileSystem::lockFile(const fs::path& path, std::error_code& error) {
  // Counted before any check, so refused attempts are included.
  ++lockAttempts;
  // Compared by the path's text, before anything is looked up or created, so the file need not
  // exist and another spelling of the same path does not match.
  if (heldLocks.count(platform::pathToText(path)) != 0) {
    error = fault(FileFault::Locked);
    return nullptr;
  }
  if ((error = change())) return nullptr;
  const Walk at = walk(withoutSeparator(path), false);
  if ((error = at.error)) return nullptr;
  if (endsInSeparator(path)) {
    error = fault(FileFault::IsADirectory);
    return nullptr;
  }
  const Node* node = at.node;
  // A missing file is created for the lock, and the Lock's destructor removes it again.
  if (node == nullptr) node = &add(at.key, PathKind::File);
  switch (node->kind) {
    case PathKind::Link:  // O_NOFOLLOW
      error = generic(std::errc::too_many_symbolic_link_levels);
      return nullptr;
    case PathKind::Directory:
      error = fault(FileFault::IsADirectory);
      return nullptr;
    case PathKind::File:
      break;
    default:
      error = generic(std::errc::invalid_argument);
      return nullptr;
  }
  // Going by id refuses a second lock even when the path reaches the same file through a linked
  // folder.
  if (lockedIds_.count(node->id) != 0) {
    error = fault(FileFault::Locked);
    return nullptr;
  }
  error.clear();
  return std::make_unique<Lock>(*this, path, node->id);
}

std::optional<std::string> MemoryFileSystem::readWholeFile(const fs::path& path, std::size_t limit) {
  if (faultOf(FileOp::OpenForReading, path)) return std::nullopt;
  const Walk at = walk(path, true);
  // A file of exactly limit bytes is returned; a larger one gives nullopt rather than a cut-off
  // text.
  if (at.node == nullptr || at.node->kind != PathKind::File || at.node->bytes->size() > limit)
    return std::nullopt;
  return *at.node->bytes;
}

}  // namespace vexto::testing
