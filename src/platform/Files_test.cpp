/*
 * Exercises file replacement, open files, path checks and private folders against the real file
 * system. Each test works in a fresh folder that the fixture creates through the code under test
 * and removes afterwards, with ONDREL_HOME pointing below it. Most checks compare three things:
 * content, mode bits and the exact list of names in the folder, which also reveals stray temporary
 * files. The umask, the environment and the interruption hook belong to the whole process, so a
 * test that changes one has to put it back before the next test runs.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "testing/ScopedEnvironment.h"

namespace ondrel::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnvironment;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// set-id and sticky bits beside the permissions and drops the file type.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Truncates an existing file and writes into the same inode, unlike a replacement by rename. The
// stream is a temporary, so the content is flushed and closed before the function returns.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sorted because directory iteration has no fixed order. Names starting with a dot are included,
// so leftover temporary files show up in the comparisons.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = Files::makePrivateTemporaryDirectory("files-test-");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    dir_ = *folder;
    // Only names the folder; nothing creates it, so tests of the standard folders compare paths
    // and not what is on disk.
    home_.emplace("ONDREL_HOME", (dir_ / "home").string());
  }
  void TearDown() override {
    home_.reset();
    // The overload taking an error code keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  // Optional because the override can start only once `dir_` is known, and a test may end it
  // early.
  std::optional<ScopedEnvironment> home_;
};

TEST_F(FilesTest, StoredRelativePathsResolveOnlyInsideTheirRoot) {
  const fs::path root = dir_ / "store";
  fs::create_directories(root / "images");
  writeFile(root / "images" / "a.png", "png");
  writeFile(dir_ / "secret.txt", "secret");
  // The link leads to the store's parent, so "out/secret.txt" names an existing file without any
  // ".." in it. Only following the link can show that it lies outside.
  fs::create_symlink(dir_, root / "out");
  struct Case {
    std::string_view relative;
    std::optional<fs::path> expected;
  };
  // "images/../a.png" would still end inside the root once normalised, but a ".." component is
  // refused wherever it leads. "." names the root itself and is refused too. Path equality
  // compares components, so the "./" case also requires the leading dot to be gone from the
  // answer.
  const Case cases[] = {
      {"images/a.png", root / "images" / "a.png"},
      {"./images/a.png", root / "images" / "a.png"},
      {"images/new.png", root / "images" / "new.png"},  // not written yet: still inside
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"../secret.txt", std::nullopt},
      {"images/../../secret.txt", std::nullopt},
      {"images/../a.png", std::nullopt},
      {"out/secret.txt", std::nullopt},  // a link that leads out of the store
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Files::pathInside(root, c.relative), c.expected) << c.relative;
  }
}

TEST_F(FilesTest, StandardFoldersResolveUnderOndrelHome) {
  EXPECT_EQ(Files::homeDirectory(), dir_ / "home");
  EXPECT_EQ(Files::applicationSupportDirectory(), dir_ / "home/Library/Application Support");
  EXPECT_EQ(Files::cachesDirectory(), dir_ / "home/Library/Caches");
}

TEST_F(FilesTest, HomeFallsBackToHomeVariableWithoutOndrelHome) {
  // Ends the fixture's override before this test sets the same variable, so the two scopes do not
  // overlap. TearDown's reset then finds the optional empty and does nothing.
  home_.reset();
  ScopedEnvironment unsetOndrel("ONDREL_HOME", "");
  ScopedEnvironment home("HOME", (dir_ / "plain-home").string());
  EXPECT_EQ(Files::homeDirectory(), dir_ / "plain-home");
}

TEST_F(FilesTest, AtomicReplaceWritesNewFileWithExactModeAndReplacesOldOne) {
  const fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(Files::atomicReplace(target, "first", 0600));
  EXPECT_EQ(Files::readAll(target).value(), "first");
  EXPECT_EQ(modeOf(target), 0600u);

  // Under this mask a file created with 0644 would end up 0600, so the 0644 expected below holds
  // only if the mode is applied regardless of the umask. The old mask is put back before the first
  // ASSERT, which would leave the function early.
  const mode_t previousMask = ::umask(077);
  // The explicit length keeps the bytes after the embedded NUL: 3 + 1 + 3 = 7.
  auto replaced = Files::atomicReplace(target, std::string("sec\0ond", 7), 0644);
  ::umask(previousMask);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(Files::readAll(target).value(), std::string("sec\0ond", 7));
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"settings.json"}));
}

TEST_F(FilesTest, AtomicReplaceIntoMissingFolderIsNotFoundAndCreatesNothing) {
  auto result = Files::atomicReplace(dir_ / "missing" / "file.txt", "data");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, FileErrorCode::notFound);
  EXPECT_EQ(result.error().posixError, ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, FailedRenameLeavesTargetUntouchedAndRemovesTemporaryFile) {
  // A non-empty folder cannot be renamed over, so the last step fails.
  const fs::path target = dir_ / "busy";
  fs::create_directory(target);
  writeFile(target / "inside.txt", "old");
  auto result = Files::atomicReplace(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message, "");
  EXPECT_EQ(Files::readAll(target / "inside.txt").value(), "old");
  // The temporary file would be listed beside "busy" had the failed rename left it behind.
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"busy"}));
}

// What replacements of one file left behind when the process died goes; the file itself, the
// leftovers of other files and files that only look alike stay.
TEST_F(FilesTest, LeftoverTemporaryFilesOfOneTargetAreRemoved) {
  const fs::path target = dir_ / "usage.json";
  ASSERT_TRUE(Files::atomicReplace(target, "kept"));
  for (auto step : {Files::AtomicReplaceStep::created, Files::AtomicReplaceStep::partlyWritten,
                    Files::AtomicReplaceStep::flushed}) {
    // The hook stops only at `step`, so the earlier points pass and each round leaves a temporary
    // file in a different state. It stays installed for both replacements below, so each target
    // gains one leftover per round.
    Files::setAtomicReplaceInterruptionForTesting([step](auto at) { return at != step; });
    EXPECT_FALSE(Files::atomicReplace(target, "lost"));
    EXPECT_FALSE(Files::atomicReplace(dir_ / "other.json", "other"));
  }
  // The hook outlives the test if not cleared. The loop uses EXPECT and not ASSERT, so a failure
  // there still reaches this line.
  Files::setAtomicReplaceInterruptionForTesting(nullptr);
  writeFile(dir_ / ".usage.json.tmp-notours", "look-alike");
  // Three rounds with two leftovers each make 6, plus the target and the look-alike. "other.json"
  // itself never appears, because its replacements all stop before the rename.
  ASSERT_EQ(namesIn(dir_).size(), 8u);

  EXPECT_EQ(Files::removeLeftoverTemporaryFiles(target), 3u);
  auto names = namesIn(dir_);
  EXPECT_EQ(std::ranges::count_if(names, [](const auto& n) { return n.starts_with(".other"); }), 3);
  EXPECT_NE(std::ranges::find(names, ".usage.json.tmp-notours"), names.end());
  EXPECT_EQ(Files::readAll(target).value(), "kept");
  // 8 names less the 3 removed: the target, the look-alike and the three leftovers of the other
  // file.
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(FilesTest, AtomicReplaceRejectsPathWithoutFileName) {
  // The three ways to lack a name: an empty path, one ending in a separator, and one whose last
  // component is a dot.
  for (const fs::path& path : {fs::path(), dir_ / "", dir_ / "."}) {
    auto result = Files::atomicReplace(path, "x");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().code, FileErrorCode::invalidPath) << path;
  }
}

TEST_F(FilesTest, ReaderSeesOnlyWholeOldOrNewContentDuringReplacements) {
  const fs::path target = dir_ / "big.txt";
  // The two contents differ in both length and letter, so a truncated file or a mixture of them
  // equals neither.
  const std::string a(256 * 1024, 'a');
  const std::string b(300 * 1024, 'b');
  ASSERT_TRUE(Files::atomicReplace(target, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Starts with `b`, since the target already holds `a`, and alternates from there, so every
    // replacement changes the content.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Files::atomicReplace(target, i % 2 ? a : b));
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto content = Files::readAll(target);
    ASSERT_TRUE(content) << content.error().message;
    ASSERT_TRUE(*content == a || *content == b) << content->size();
    ++reads;
  }
  // The folder is listed only after the join, since a replacement still under way would show its
  // temporary file.
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"big.txt"}));
}

TEST_F(FilesTest, ReadAllReportsTypedErrors) {
  auto missing = Files::readAll(dir_ / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, FileErrorCode::notFound);
  auto folder = Files::readAll(dir_);
  ASSERT_FALSE(folder);
  // A folder is told apart from a failed read: it counts as a wrong path, not as an ioFailure.
  EXPECT_EQ(folder.error().code, FileErrorCode::invalidPath);
}

// An open file's whole content is what the file holds when it is read, also after something
// wrote into it in place.
TEST_F(FilesTest, AnOpenFileReadsAllItHoldsNow) {
  // Past a megabyte the pages are made ready before the read.
  const std::string large(200'000, 'x'), larger(3'000'000, 'y');
  // The pairs cover unchanged, grown, shrunk and initially empty files. 200,000 bytes lie below a
  // megabyte and 3,000,000 above, so the last pair shrinks across that limit, while the "z" pairs
  // grow by a single byte.
  struct Case {
    std::string opened, now;
  } cases[] = {{"first", "first"},
               {large, large},
               {"first", "first and more"},
               {"first and more", "first"},
               {"", "added"},
               {large, large + "z"},
               {larger, larger},
               {larger, larger + "z"},
               {larger, large}};
  const fs::path path = dir_ / "open.txt";
  for (const auto& [opened, now] : cases) {
    writeFile(path, opened);
    auto file = Files::open(path);
    ASSERT_TRUE(file) << file.error().message;
    // Truncation keeps the inode, so the open descriptor sees the new bytes. `readAll` must
    // therefore go by the present size and not the one recorded at opening.
    writeFile(path, now);  // the same file, rewritten in place
    auto content = file->readAll();
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, now) << opened.size() << " then " << now.size();
  }
}

// A replacement written in pieces holds the texts and the copied ranges in order, copied from
// what the open file held when opened, also when the copy replaces that file's own path; a range
// past its end fails the replacement and leaves the target as it was.
TEST_F(FilesTest, AReplacementInPiecesCopiesRangesOfAnOpenFile) {
  // Offsets used below: "[" at 0, the a's from 1 to 200,000, "," at 200,001, the b's from 200,002
  // to 290,001 and "]" at 290,002, which makes 290,003 bytes.
  const std::string old = "[" + std::string(200'000, 'a') + "," + std::string(90'000, 'b') + "]";
  struct Piece {
    std::string text;
    std::uint64_t offset = 0, length = 0;  // a range when `text` is empty
  };
  struct Case {
    const char* name;
    fs::path source;
    std::vector<Piece> pieces;
    std::optional<std::string> expected;  // none: fails
  };
  const fs::path target = dir_ / "history.json";
  // Between file systems the kernel may refuse to copy: the copy goes through a buffer then.
  const fs::path elsewhere =
      fs::path("/dev/shm") / ("ondrel-files-test-" + std::to_string(getpid()));
  // In the first case the second range starts at the comma and takes 1 + 90,000 + 1 = 90,002
  // bytes, up to the closing bracket. In the last case 290,000 + 4 = 290,004, one byte past the
  // end, and the text piece written before it must not reach the target.
  const Case cases[] = {
      {"into its own path",
       target,
       {{"[new,"}, {"", 1, 200'000}, {"", 200'001, 90'002}},
       "[new," + old.substr(1)},
      {"from another file",
       dir_ / "other.json",
       {{"", 200'002, 10}, {"|"}, {"", 0, 3}},
       "bbbbbbbbbb|[aa"},
      {"nothing but a range", target, {{"", 0, old.size()}}, old},
      {"from another file system",
       elsewhere,
       {{"", 1, 200'000}, {"!"}},
       std::string(200'000, 'a') + "!"},
      {"past the end", target, {{"[x"}, {"", 290'000, 4}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the case out on systems without that shared memory folder.
    if (c.source == elsewhere && !fs::is_directory(elsewhere.parent_path())) continue;
    writeFile(target, old);
    if (c.source != target) writeFile(c.source, old);
    // Opened before the replacement starts, so when source and target are the same path the
    // descriptor still refers to the old file after the rename.
    auto source = Files::open(c.source);
    ASSERT_TRUE(source);
    auto written = Files::atomicReplaceKeepingOpen(target, [&](FileWriter& out) {
      for (const auto& piece : c.pieces) {
        // An empty text selects the range, so a piece is either one or the other. The first piece
        // that fails ends the callback with false, which makes the whole replacement fail.
        if (!(piece.text.empty() ? out.copy(*source, piece.offset, piece.length)
                                 : out.write(piece.text)))
          return false;
      }
      return true;
    });
    EXPECT_EQ(written.has_value(), c.expected.has_value());
    // Compared whole, without printing texts this long.
    EXPECT_TRUE(Files::readAll(target).value() == c.expected.value_or(old));
    // The returned file must hold the new content as well, not just the path.
    if (written) EXPECT_TRUE(written->readAll().value() == *c.expected);
    std::error_code ignored;
    // "other.json" lies in the listed folder, so it has to go before the names are compared.
    if (c.source != target) fs::remove(c.source, ignored);
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"history.json"}));
  }
}

TEST_F(FilesTest, CreateDirectoriesMakesParentsAndRefusesAFileInTheWay) {
  const fs::path nested = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(Files::createDirectories(nested, 0700));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_TRUE(Files::createDirectories(nested));  // already there

  writeFile(dir_ / "plain", "x");
  // The obstacle is a parent here, not the last component: "plain" is a file, so nothing can be
  // created below it.
  auto blocked = Files::createDirectories(dir_ / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, FileErrorCode::invalidPath);
}

TEST_F(FilesTest, WritersThatNameNoModeMakePrivateFilesAndFolders) {
  // With this common mask, default creation modes would give 0755 and 0644, so the private modes
  // below must come from the functions' own defaults. The results are kept as flags so that the
  // mask is restored before anything is asserted.
  const mode_t previousMask = ::umask(022);
  const bool created = Files::createDirectories(dir_ / "a" / "b").has_value();
  const bool written = Files::atomicReplace(dir_ / "a" / "b" / "file", "x").has_value();
  ::umask(previousMask);
  ASSERT_TRUE(created && written);
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "a" / "b" / "file"), 0600u);
}

TEST_F(FilesTest, MoveAsideKeepsEveryEarlierFileUnderADatedName) {
  // 1,767,225,600 seconds are 20,454 whole days after the epoch, which is midnight UTC on 1
  // January 2026. Using the same time twice forces the name clash, and the second file gets "-2"
  // before its extension.
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
  writeFile(dir_ / "usage.json", "first");
  auto first = Files::moveAside(dir_ / "usage.json", "unreadable", time);
  writeFile(dir_ / "usage.json", "second");
  auto second = Files::moveAside(dir_ / "usage.json", "unreadable", time);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "usage-unreadable-20260101T000000Z.json");
  EXPECT_EQ(second->filename(), "usage-unreadable-20260101T000000Z-2.json");
  EXPECT_EQ(Files::readAll(*first).value(), "first");
  EXPECT_EQ(Files::readAll(*second).value(), "second");
  EXPECT_FALSE(fs::exists(dir_ / "usage.json"));
  auto missing = Files::moveAside(dir_ / "usage.json", "unreadable", time);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, FileErrorCode::notFound);
}

// Points both places where the private root may lie into the test's own folder, so each test
// controls their modes.
class PrivateTemporaryRootTest : public FilesTest {
 protected:
  void SetUp() override {
    // Must come first: it creates `dir_`, still under the outer environment, and everything below
    // is built inside it.
    FilesTest::SetUp();
    runtime_ = dir_ / "runtime";
    fs::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    tmp_ = dir_ / "tmp";
    // Creation is subject to the umask, so the exact mode is set afterwards: world-writable with
    // the sticky bit, as a system temporary folder usually is.
    fs::create_directory(tmp_);
    ::chmod(tmp_.c_str(), 01777);
    xdg_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    tmpdir_.emplace("TMPDIR", tmp_.string());
  }
  void TearDown() override {
    // Both overrides end before the base class deletes the folders they point to.
    xdg_.reset();
    tmpdir_.reset();
    FilesTest::TearDown();
  }

  fs::path runtime_;
  fs::path tmp_;
  std::optional<ScopedEnvironment> xdg_;
  std::optional<ScopedEnvironment> tmpdir_;
};

TEST_F(PrivateTemporaryRootTest, RootIsCreatedPrivateUnderTheRuntimeFolder) {
  auto root = Files::privateTemporaryRoot();
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, runtime_ / "ondrel");
  EXPECT_EQ(modeOf(*root), 0700u);
  EXPECT_EQ(Files::privateTemporaryRoot().value(), *root);  // reused when still private
}

TEST_F(PrivateTemporaryRootTest, SharedRuntimeFolderFallsBackToPerUserFolderInTemp) {
  ::chmod(runtime_.c_str(), 0755);
  auto root = Files::privateTemporaryRoot();
  ASSERT_TRUE(root) << root.error().message;
  // 0755 lets others read the runtime folder, which rules it out. The fallback is a subfolder
  // named after the effective user id, never the shared folder itself.
  EXPECT_EQ(*root, tmp_ / ("ondrel-" + std::to_string(::geteuid())));
  EXPECT_EQ(modeOf(*root), 0700u);
  EXPECT_NE(*root, tmp_);
}

TEST_F(PrivateTemporaryRootTest, UnsafePreexistingRootIsRefusedAndLeftAsItWas) {
  const fs::path root = runtime_ / "ondrel";
  fs::create_directory(root);
  ::chmod(root.c_str(), 0755);
  // A usable runtime folder holding an unsuitable root is an error and does not lead to the
  // fallback. The mode is not repaired either, as the check below shows.
  auto wide = Files::privateTemporaryRoot();
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().code, FileErrorCode::permissionDenied);
  EXPECT_EQ(modeOf(root), 0755u);
  EXPECT_FALSE(Files::makePrivateTemporaryDirectory("x"));

  fs::remove(root);
  fs::create_directory(dir_ / "elsewhere");
  ::chmod((dir_ / "elsewhere").c_str(), 0700);
  // The link's target has the right owner and mode, so the link itself is the only ground for
  // refusal.
  fs::create_directory_symlink(dir_ / "elsewhere", root);
  auto link = Files::privateTemporaryRoot();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, FileErrorCode::permissionDenied);
}

TEST_F(PrivateTemporaryRootTest, RootOwnedByAnotherUserIsRefused) {
  // Giving a file away with chown takes privileges, so the test can run only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path root = runtime_ / "ondrel";
  fs::create_directory(root);
  ::chmod(root.c_str(), 0700);
  // The mode is already 0700, which leaves the foreign owner as the only ground for refusal.
  ASSERT_EQ(::chown(root.c_str(), 54321, 54321), 0);
  auto result = Files::privateTemporaryRoot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, FileErrorCode::permissionDenied);
}

TEST_F(PrivateTemporaryRootTest, TemporaryDirectoriesAreNewPrivateFoldersInsideTheRoot) {
  auto first = Files::makePrivateTemporaryDirectory("chat-");
  auto second = Files::makePrivateTemporaryDirectory("chat-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), runtime_ / "ondrel");
  EXPECT_TRUE(first->filename().string().starts_with("chat-"));
  EXPECT_EQ(modeOf(*first), 0700u);

  // The prefix becomes part of a single folder name, so one that contains a separator is refused
  // and cannot place the folder outside the root.
  auto bad = Files::makePrivateTemporaryDirectory("../escape");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, FileErrorCode::invalidPath);
}

}  // namespace
}  // namespace ondrel::platform
