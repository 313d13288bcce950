// Input files that cannot hang or exhaust the program, and the one atomic way files are written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The tests work in dir, which comes from TempDirTest. fifo() puts something there that is not a
// regular file, and strays() finds what a write left behind.
class Files : public TempDirTest {
 protected:
  // Opening a pipe for reading blocks until a writer comes, so code that opens its input before
  // looking at the file type would hang the test here.
  fs::path fifo(const std::string& name) {
    auto path = dir / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
  }
  // Names in the folder that the tests did not make themselves (left-over staging files).
  std::vector<std::string> strays(const std::vector<std::string>& expected) {
    // Folder entries come in no fixed order, so each name is looked up in the expected list
    // instead of comparing the lists side by side.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      auto name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
  }
};

// stat follows symbolic links, so this is the mode of the file behind a link. The mask drops the
// file type and keeps the permission bits with set-user-id, set-group-id and sticky.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

// ---- input files --------------------------------------------------------------------------------

TEST_F(Files, InputFilesThatAreNoRegularFilesOrTooLargeAreRefusedWithoutReadingOrBlocking) {
  // Three bytes of opening tag, four digits and four bytes of closing tag make 11, one more than
  // the limit of 10 used below.
  write("eleven.xml", "<a>1234</a>");
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {"/dev/zero", "'/dev/zero' is not a regular file"},
      {fifo("pipe.xml"), "'" + (dir / "pipe.xml").string() + "' is not a regular file"},
      {dir, "'" + dir.string() + "' is not a regular file"},
      {dir / "eleven.xml",
       "'" + (dir / "eleven.xml").string() + "' holds 11 bytes, more than the 10 bytes a file may have here"},
  };
  // /dev/zero has no end, so a reader that waits for the end of the file would not return. The
  // reader and the separate check must refuse each path with the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure_of<IoError>([&] { read_input_file(c.path, 10); }), c.text);
    EXPECT_EQ(failure_of<IoError>([&] { refuse_unusable_input(c.path, 10); }), c.text);
  }
}

// The two functions differ for a missing path: reading throws, the check lets it pass. Passing the
// check is therefore no proof that the file exists.
TEST_F(Files, AMissingInputIsNotFoundForTheReaderAndPassesTheRefusal) {
  auto missing = dir / "missing.xml";
  EXPECT_THROW(read_input_file(missing, kMaxXmlFileBytes), FileNotFoundError);
  EXPECT_NO_THROW(refuse_unusable_input(missing, kMaxXmlFileBytes));
}

// The content is exactly ten bytes and the limit is ten, so the limit itself is still allowed.
// Size and type are those of the linked file, not of the link.
TEST_F(Files, AnInputFileIsReadThroughASymbolicLinkUpToItsLimit) {
  write("ten.xml", "<a>123</a>");
  fs::create_symlink("ten.xml", dir / "link.xml");
  EXPECT_EQ(read_input_file(dir / "link.xml", 10), "<a>123</a>");
}

// ---- writing --------------------------------------------------------------------------------------

TEST_F(Files, WritingReplacesTheContentAndKeepsThePermissionBits) {
  auto target = write("out.xml", "old content");
  // With the common umask of 022 a new file would get 0644, so 0640 afterwards shows that the mode
  // was taken over from the old file.
  fs::permissions(target, fs::perms(0640));
  write_file_atomically(target, "new");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  // A staging file that was not renamed or removed would be listed here by name.
  EXPECT_EQ(strays({"out.xml"}), std::vector<std::string>{});
}

TEST_F(Files, ANewFileGetsTheUsualModeLessTheUmask) {
  // A new file starts from 0666, and 0666 without the bits of 027 is 0640. The umask belongs to
  // the whole process, so it is put back straight after the write, before any check.
  mode_t old = ::umask(027);
  write_file_atomically(dir / "new.xml", "x");
  ::umask(old);
  EXPECT_EQ(mode_of(dir / "new.xml"), 0640u);
}

TEST_F(Files, WritingGoesThroughSymbolicLinksToTheLinkedFile) {
  fs::create_directories(dir / "real");
  auto real = write("real/conf.xml", "old");
  fs::permissions(real, fs::perms(0600));
  // A relative link is resolved from the folder that holds the link, not from the working
  // directory of the test.
  fs::create_symlink("real/conf.xml", dir / "first");   // relative link
  fs::create_symlink(dir / "first", dir / "second");    // absolute link to a link
  // The folder exists but the file does not, so writing has to create the file at the place the
  // link points to.
  fs::create_symlink("real/absent.xml", dir / "dangling");
  write_file_atomically(dir / "second", "new");
  write_file_atomically(dir / "dangling", "created");
  // Renaming a staging file onto the link's own path would turn the link into a regular file and
  // leave the linked file with its old content.
  EXPECT_TRUE(fs::is_symlink(dir / "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "second"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(read_file(dir / "real" / "absent.xml"), "created");
}

TEST_F(Files, TargetsThatAreNoRegularFilesAreRefusedAndLeftAsTheyAre) {
  auto pipe = fifo("pipe.xml");
  fs::create_directories(dir / "folder.xml");
  fs::create_symlink(pipe, dir / "link-to-pipe.xml");
  // The refusal names the path as it was given: for link-to-pipe.xml the text holds the link's
  // name, not that of the pipe behind it.
  for (const fs::path& target : {pipe, dir / "folder.xml", dir / "link-to-pipe.xml", fs::path("/dev/null")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(failure_of<IoError>([&] { write_file_atomically(target, "x"); }),
              "'" + target.string() + "' is not a regular file");
  }
  // A rename would succeed over a pipe and replace it by a regular file, so the error alone is not
  // enough; the target must still be what it was.
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(strays({"pipe.xml", "folder.xml", "link-to-pipe.xml"}), std::vector<std::string>{});
}

// Writing does not create parent folders.
TEST_F(Files, AMissingFolderIsNotFound) {
  EXPECT_THROW(write_file_atomically(dir / "missing" / "out.xml", "x"), FileNotFoundError);
}

TEST_F(Files, RunAsRootWritingKeepsTheOwnerAndGroup) {
  // Giving a file to another user needs root, so for other users the test is skipped instead of
  // failing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto target = write("owned.xml", "old");
  // A replacement file made by root would belong to root, so these foreign ids survive only if the
  // write carries owner and group over.
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  fs::permissions(target, fs::perms(0604));
  write_file_atomically(target, "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// ---- temporary area -------------------------------------------------------------------------------

TEST(TemporaryArea, AMissingTemporaryAreaIsAnIoErrorNamingIt) {
  // The expected text quotes this value, so the constructor has to look at TMPDIR when it runs.
  ScopedEnv tmpdir("TMPDIR", "/nonexistent");
  EXPECT_EQ(failure_of<IoError>([] { TemporaryDirectory temp; }),
            "The temporary area '/nonexistent' cannot be used: No such file or directory");
  // Not the file-not-found kind: that would read as the user's own file missing.
  EXPECT_EQ(failure_of<FileNotFoundError>([] { TemporaryDirectory temp; }).rfind("<other kind>", 0), 0u);
}

TEST(TemporaryArea, ADirectoryIsMadeThereAndRemovedWithItsContent) {
  // The path is kept outside the block because the object is gone when the last check needs it.
  fs::path made;
  {
    TemporaryDirectory temp;
    made = temp.path();
    // The unnamed stream closes at the end of this statement. The file makes the folder non-empty,
    // so removing it takes a recursive delete.
    std::ofstream(made / "file") << "x";
    EXPECT_TRUE(fs::is_directory(made));
  }
  EXPECT_FALSE(fs::exists(made));
}

// ---- names from data ------------------------------------------------------------------------------

TEST(PlainNames, OnlyPlainNamesMayNameFiles) {
  // Dots are fine inside a longer name: "..x" passes, and only the exact names "." and ".." are
  // refused.
  for (const char* name : {"SIGO_AA", "ZEPA-AB-I", "a.b", "..x"}) EXPECT_NO_THROW(require_plain_name(name, "The name"));
  // The explicit length 3 keeps the zero byte in the string; without it the text would end at "a"
  // and be a plain name. Path calls that take C strings would stop at that byte too.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../../../X", "a/b", "/abs", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(require_plain_name(name, "The device type"), ValueError);
  }
  EXPECT_EQ(failure_of<ValueError>([] { require_plain_name("../X", "The device type"); }),
            "The device type \"../X\" cannot name a file: it must be a plain name without \"/\", and neither \".\" "
            "nor \"..\".");
}
