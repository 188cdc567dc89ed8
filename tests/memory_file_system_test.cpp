// The in-memory file system answers as the real one does: the same operations on a real folder and on the
// model, from the same start, give the same kinds, error codes, listings and contents.
#include "memory_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "platform/platform.h"
#include "test_support.h"

namespace vexto::testing {
namespace {

namespace fs = std::filesystem;
using platform::PathKind;
using platform::WriteMode;

// The names are portable text with "/" between parts, so one list serves both the real root and
// the model's.
fs::path at(const fs::path& root, std::string_view relative) {
  return platform::joinPath(root, relative);
}

std::string kindText(PathKind kind) {
  switch (kind) {
    case PathKind::Missing:
      return "missing";
    case PathKind::File:
      return "file";
    case PathKind::Directory:
      return "dir";
    case PathKind::Link:
      return "link";
    case PathKind::Other:
      return "other";
  }
  // Reached only by a value outside the enumerators; there is no default case, so a compiler can
  // warn when a new kind is not handled above.
  return "?";
}

// Both sides are compared as text, so a code is turned into its message here and success reads
// "ok".
std::string codeText(const std::error_code& error) {
  return error ? platform::errorText(error) : "ok";
}

// The start both sides share: files, folders, links of every sort, a FIFO.
void plant(platform::FileSystem& p, const fs::path& root,
           const std::function<void(const fs::path&, const fs::path&)>& link,
           const std::function<void(const fs::path&)>& fifo) {
  // An ASSERT returns from the lambda alone: a failed write ends this write, and plant goes on to
  // the next entry. The snapshot comparison in the test is what then stops a start that differs
  // between the two sides.
  const auto write = [&](std::string_view name, std::string_view bytes) {
    std::error_code error;
    auto file = p.openFileForWriting(at(root, name), WriteMode::Replace, error);
    ASSERT_TRUE(file) << codeText(error);
    ASSERT_FALSE(file->write(bytes));
    ASSERT_FALSE(file->close());
  };
  // Folders come before the files written into them; "dir/sub" makes "dir" on the way.
  ASSERT_FALSE(p.createDirectories(at(root, "dir/sub")));
  ASSERT_FALSE(p.createDirectories(at(root, "empty")));
  write("dir/file", "abc");
  write("dir/sub/deep", "d");
  write("file", "hello");
  fifo(at(root, "fifo"));
  // Relative targets count from the folder that holds the link, so "../file" in dir leads to the
  // root's "file".
  link(at(root, "link-dir"), "dir");
  link(at(root, "link-file"), "file");
  link(at(root, "dir/up"), "../file");
  // The one absolute target: its text contains the root, which differs between the two sides until
  // withRoot replaces it.
  link(at(root, "link-abs"), at(root, "dir"));
  // Nothing called "missing" is planted, so this link leads nowhere; the next one leads to itself
  // and never ends at a file.
  link(at(root, "dangling"), "missing");
  link(at(root, "loop"), "loop");
}

// One operation: what it answers, as text.
using Operation = std::function<std::string(platform::FileSystem&, const fs::path& root)>;

// A failed open answers with its code alone. Otherwise three codes follow: a write, the close, and
// a write after the close, so that the use of a closed handle is compared too.
std::string writeAnswer(platform::FileSystem& p, const fs::path& path, WriteMode mode) {
  std::error_code error;
  auto file = p.openFileForWriting(path, mode, error);
  if (!file) return codeText(error);
  const std::string wrote = codeText(file->write("xyz"));
  const std::string closed = codeText(file->close());
  return wrote + " " + closed + " " + codeText(file->write("late"));
}

// Reads from offset 1, not 0, so the offset counts in the answer: of "hello" the size is 5 and a
// full read gives "ello". The buffer of 64 is larger than any planted file, and cutting it to what
// was read keeps its zero bytes out of the text.
std::string readAnswer(platform::FileSystem& p, const fs::path& path) {
  std::error_code error;
  auto file = p.openFileForReading(path, error);
  if (!file) return codeText(error);
  std::uint64_t size = 0;
  std::string bytes(64, '\0');
  std::size_t got = 0;
  const std::error_code sized = file->size(size);
  const std::error_code read = file->readAt(1, bytes.data(), bytes.size(), got);
  bytes.resize(got);
  return codeText(sized) + " " + std::to_string(size) + " " + codeText(read) + " [" + bytes + "]";
}

// The order of a listing is not part of the comparison, so names are sorted. They are added even
// after an error, which shows whether a failed listing left names behind.
std::string listAnswer(platform::FileSystem& p, const fs::path& path) {
  std::vector<fs::path> names;
  const std::error_code error = p.listDirectory(path, names);
  std::vector<std::string> texts;
  for (const fs::path& name : names) texts.push_back(platform::pathToText(name));
  std::sort(texts.begin(), texts.end());
  std::string text = codeText(error);
  for (const std::string& name : texts) text += " " + name;
  return text;
}

// Builds the whole table: 23 names with 22 operations apiece, less the three writes left out for
// the FIFO, makes 503. The lambdas hold name, mode and target by value, since they run after these
// loops have ended.
std::vector<std::pair<std::string, Operation>> operations() {
  std::vector<std::pair<std::string, Operation>> ops;
  // Beside the planted entries there are paths through a file, a missing folder, a loop and links,
  // one with "..", and some with a slash at the end, which asks for a folder.
  const std::vector<std::string> names = {
      "dir",           "dir/file",    "dir/sub",     "dir/up", "empty",  "file",      "fifo",     "link-dir",
      "link-file",     "link-abs",    "dangling",    "loop",   "loop/x", "missing",   "file/x",   "missing/x",
      "link-dir/file", "link-dir/up", "dir/../file", "dir/",   "file/",  "link-dir/", "dangling/"};
  for (const std::string& name : names) {
    ops.push_back({"kinds of " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return kindText(p.pathKind(at(root, name))) + " " +
                            kindText(p.targetKind(at(root, name))) + " " +
                            (p.pathExists(at(root, name)) ? "exists" : "absent") + " " +
                            (p.fileId(at(root, name)) ? "id" : "no id");
                   }});
    ops.push_back({"reading " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return readAnswer(p, at(root, name));
                   }});
    ops.push_back({"reading whole " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     // The limit of 100 is above every planted file; 2 is below "abc" and "hello",
                     // so the second call shows what a file over the limit gives.
                     const auto all = p.readWholeFile(at(root, name), 100);
                     const auto small = p.readWholeFile(at(root, name), 2);
                     return (all ? "[" + *all + "]" : "none") + " " + (small ? "[" + *small + "]" : "none");
                   }});
    ops.push_back({"listing " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return listAnswer(p, at(root, name));
                   }});
    ops.push_back({"removing file " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return codeText(p.removeFile(at(root, name)));
                   }});
    ops.push_back({"removing tree " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return codeText(p.removeDirectoryTree(at(root, name)));
                   }});
    ops.push_back({"making folders " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return codeText(p.createDirectories(at(root, name)));
                   }});
    ops.push_back({"making folders below " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     // Two levels are missing below the name, so this needs parents made as well,
                     // and for "file" or "dangling" it has to pass through something that is no
                     // folder.
                     return codeText(p.createDirectories(at(root, name + "/new/deeper")));
                   }});
    ops.push_back({"flushing " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     return codeText(p.flushDirectory(at(root, name))) + " " +
                            codeText(p.flushTree(at(root, name)));
                   }});
    for (const WriteMode mode :
         {WriteMode::Replace, WriteMode::ReplaceThenFlush, WriteMode::CreateNewThenFlush}) {
      if (name == "fifo") continue;  // the real one waits for a reader
      ops.push_back({"writing " + name + " mode " + std::to_string(static_cast<int>(mode)),
                     [name, mode](platform::FileSystem& p, const fs::path& root) {
                       return writeAnswer(p, at(root, name), mode);
                     }});
    }
    ops.push_back({"locking " + name, [name](platform::FileSystem& p, const fs::path& root) {
                     std::error_code error, again;
                     std::string answer;
                     {
                       // The second attempt comes while the first lock is still alive. "once" also
                       // stands when neither was given, and the codes before it tell these apart.
                       auto lock = p.lockFile(at(root, name), error);
                       auto second = p.lockFile(at(root, name), again);
                       answer = codeText(error) + " " + codeText(again) + " " + (second ? "twice" : "once");
                     }
                     // Asked after the block has released both locks, so the kind shows whether
                     // locking leaves a file behind.
                     return answer + " then " + kindText(p.pathKind(at(root, name)));
                   }});
    ops.push_back({"renaming " + name + " to new", [name](platform::FileSystem& p, const fs::path& root) {
                     // Ids differ between the two sides, so the answer says only whether the id
                     // moved along with the name. Without the test of before, a missing source and
                     // a missing "new" would compare equal and count as the same id.
                     const auto before = p.fileId(at(root, name));
                     const std::error_code error = p.renamePath(at(root, name), at(root, "new"));
                     return codeText(error) +
                            (before && p.fileId(at(root, "new")) == before ? " same id" : "");
                   }});
    // Targets that a rename treats differently: a file, a full and an empty folder, a dangling
    // link, a parent that is missing or is a file, a place inside dir itself, and one reached
    // through a link. Some names are also renamed onto themselves.
    for (const std::string to :
         {"file", "dir", "empty", "dangling", "missing/x", "file/x", "dir/sub/x", "link-dir/x"})
      ops.push_back(
          {"renaming " + name + " to " + to, [name, to](platform::FileSystem& p, const fs::path& root) {
             return codeText(p.renamePath(at(root, name), at(root, to)));
           }});
  }
  return ops;
}

// Makes texts from two roots comparable: with the root "/memory/root", "/memory/root/dir" becomes
// "{R}/dir". The root must not be empty, as an empty text is found again each time and the loop
// would not end.
std::string withRoot(std::string text, const fs::path& root) {
  const std::string rootText = platform::pathToText(root);
  for (std::size_t found; (found = text.find(rootText)) != std::string::npos;)
    text.replace(found, rootText.size(), "{R}");
  return text;
}

std::map<std::string, std::string> withRoot(const std::map<std::string, std::string>& snapshot,
                                            const fs::path& root) {
  // The keys are paths below the root and already agree, so only the values, where a link's target
  // may hold the root, are rewritten.
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : snapshot) out[path] = withRoot(what, root);
  return out;
}

TEST(MemoryFileSystem, AnswersAsTheRealFileSystemDoes) {
  int compared = 0;
  // Operations change what they work on, so every one gets a new real folder and a new model, both
  // planted afresh.
  for (const auto& [what, operation] : operations()) {
    TempDir temp;
    platform::FileSystem& real = platform::systemPlatform();
    const fs::path realRoot = temp.path();
    plant(
        real, realRoot,
        [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); },
        [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); });
    MemoryFileSystem memory;
    const fs::path memoryRoot = at(MemoryFileSystem::base(), "root");
    memory.makeDirectory(memoryRoot);
    plant(
        memory, memoryRoot,
        [&](const fs::path& link, const fs::path& target) { memory.makeLink(link, target); },
        [&](const fs::path& path) { memory.makeOther(path); });
    // Checks the start before anything is compared; a difference here ends the test, since later
    // differences would then say nothing about the operation.
    ASSERT_EQ(withRoot(memory.snapshotOf(memoryRoot), memoryRoot), withRoot(snapshotOf(realRoot), realRoot));

    const std::string realAnswer = withRoot(operation(real, realRoot), realRoot);
    const std::string memoryAnswer = withRoot(operation(memory, memoryRoot), memoryRoot);
    EXPECT_EQ(memoryAnswer, realAnswer) << what;
    // The state afterwards must agree as well as the answer, also where the operation failed: a
    // refusal that changed something on one side shows up here.
    EXPECT_EQ(withRoot(memory.snapshotOf(memoryRoot), memoryRoot), withRoot(snapshotOf(realRoot), realRoot))
        << what;
    EXPECT_EQ(memory.treeOf(memoryRoot), treeOf(realRoot)) << what;
    // The operations drop their handles and locks before they return, so a count left over means
    // that the model did not notice one being closed or released.
    EXPECT_EQ(memory.openFiles(), 0) << what;
    EXPECT_EQ(memory.locksHeld(), 0u) << what;
    ++compared;
  }
  std::cout << "[ figures  ] " << compared << " operations compared\n";
}

TEST(MemoryFileSystem, FaultsApplyAsOnTheFakePlatform) {
  using platform::FileFault;
  MemoryFileSystem memory;
  const fs::path dir = at(MemoryFileSystem::base(), "d");
  // The refused call must give the fault's code and also leave the folder unmade.
  memory.injectFault(FileFaults::FileOp::CreateDirectories, dir, FileFault::AccessDenied);
  EXPECT_EQ(memory.createDirectories(dir), platform::fileFaultError(FileFault::AccessDenied));
  EXPECT_EQ(memory.pathKind(dir), PathKind::Missing);

  // Room for 4 bytes: "abc" takes 3, and "def" gets its "d" in before the disk is full, so the
  // write fails and the file ends as "abcd".
  memory.diskFullAfterBytes = 4;
  std::error_code error;
  auto file = memory.openFileForWriting(at(MemoryFileSystem::base(), "f"), WriteMode::Replace, error);
  ASSERT_TRUE(file);
  EXPECT_EQ(memory.openFiles(), 1);
  EXPECT_FALSE(file->write("abc"));
  EXPECT_EQ(file->write("def"), platform::fileFaultError(FileFault::DiskFull));
  EXPECT_FALSE(file->close());
  EXPECT_EQ(memory.openFiles(), 0);
  EXPECT_EQ(memory.readFile(at(MemoryFileSystem::base(), "f")), "abcd");

  // The limit is set to the number of changes already made, so the next one is refused and the
  // file stays. The limit is lifted again before the lock is tried.
  memory.dieAfterChanges = memory.changes;
  EXPECT_EQ(memory.removeFile(at(MemoryFileSystem::base(), "f")),
            platform::fileFaultError(FileFault::AccessDenied));
  EXPECT_EQ(memory.pathKind(at(MemoryFileSystem::base(), "f")), PathKind::File);
  memory.dieAfterChanges.reset();

  const fs::path lock = at(MemoryFileSystem::base(), "lock");
  // Held locks are looked up by the path as text. The refused attempt still counts and makes no
  // lock file.
  memory.heldLocks.insert(platform::pathToText(lock));
  EXPECT_FALSE(memory.lockFile(lock, error));
  EXPECT_EQ(error, platform::fileFaultError(FileFault::Locked));
  EXPECT_EQ(memory.lockAttempts, 1);
  EXPECT_EQ(memory.pathKind(lock), PathKind::Missing);

  memory.writeFile(at(MemoryFileSystem::base(), "held/deep/x.rb"), "x");
  {
    // The hold lasts as long as this variable, so it needs a name and a block of its own. The
    // search is made from "held" and must name the file two levels further down.
    const auto hold = memory.holdOpen(at(MemoryFileSystem::base(), "held/deep/x.rb"));
    const auto found = memory.findHeldFile(at(MemoryFileSystem::base(), "held"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->error, platform::fileFaultError(FileFault::InUse));
    EXPECT_EQ(found->path, at(MemoryFileSystem::base(), "held/deep/x.rb"));
  }
  EXPECT_FALSE(memory.findHeldFile(at(MemoryFileSystem::base(), "held")));

  std::uint64_t free = 0;
  memory.freeBytes = 12;
  // dir was never made, as its creation was refused at the start, and the question is still
  // answered with the number set.
  EXPECT_FALSE(memory.freeSpace(dir, free));
  EXPECT_EQ(free, 12u);
  // Paths are relative to the folder asked about, and a file's bytes follow "file:".
  EXPECT_EQ(memory.listing(at(MemoryFileSystem::base(), "held")), "deep: dir\ndeep/x.rb: file:x\n");
}

}  // namespace
}  // namespace vexto::testing
