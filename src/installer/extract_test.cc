/*
 * Runs Extract on real archives made by tar and gzip in a shell, and compares the resulting tree
 * or the error message. The fixture keeps sources, archives and target below one temporary
 * directory: a test fills src/ with Put, packs it with Tar and unpacks it into out/ with
 * ExtractFile. Damaged streams are fed from memory through StringSource instead.
 */
#include "installer/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/test_files.h"

namespace qv::installer {
namespace {

using testing_files::Put;
using testing_files::Slurp;

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// The text goes through a shell, so callers quote their paths. A failed ASSERT returns from this
// helper only; the calling test is marked as failed but runs on.
void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Archives made by GNU tar in a scratch directory.
class ExtractTest : public testing::Test {
 protected:
  // Runs `tar <flags> -czf <archive> <members>` inside src/.
  std::string Tar(const std::string& flags, const std::string& members) {
    // The counter gives each archive its own name, so a test can pack several times without
    // overwriting one.
    std::string archive = tmp_.At("a" + std::to_string(++count_) + ".tar.gz");
    Sh("cd '" + Src() + "' && tar --owner=0 --group=0 " + flags + " -czf '" + archive + "' " +
       members + " 2>/dev/null");
    return archive;
  }
  absl::Status ExtractFile(const std::string& archive, const std::string& dir) {
    int fd = ::open(archive.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    FdSource src(fd);
    absl::Status s = Extract(&src, dir);
    ::close(fd);
    return s;
  }
  std::string Src() const { return tmp_.At("src"); }
  std::string Out() const { return tmp_.At("out"); }

  base::TestTempDir tmp_;
  int count_ = 0;
};

TEST_F(ExtractTest, UnpacksFilesAndDirectoriesWithoutSpecialBits) {
  Put(Src() + "/quorvel", "#!/bin/sh\n");
  // 100000 bytes are more than the 64 KiB buffer in WriteFile, so the copy takes at least two
  // reads.
  Put(Src() + "/data/a.txt", std::string(100000, 'a'));
  Put(Src() + "/data/empty", "");
  fs::create_directories(Src() + "/data/sub/dir");
  Sh("chmod 4755 '" + Src() + "/quorvel' && chmod 0640 '" + Src() + "/data/a.txt'");
  // Packing "." puts an entry for the root and names with a leading "./" into the archive, which
  // must land directly in out/.
  std::string archive = Tar("", ".");
  // A file already at a target is replaced, and a link there is not followed.
  Put(Out() + "/data/a.txt", "old");
  Put(tmp_.At("outside"), "keep");
  fs::create_symlink(tmp_.At("outside"), Out() + "/quorvel");

  ASSERT_TRUE(ExtractFile(archive, Out()).ok());
  EXPECT_EQ(Slurp(Out() + "/quorvel"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::is_symlink(Out() + "/quorvel"));
  EXPECT_EQ(Slurp(tmp_.At("outside")), "keep");
  EXPECT_EQ(Slurp(Out() + "/data/a.txt"), std::string(100000, 'a'));
  EXPECT_EQ(Slurp(Out() + "/data/empty"), "");
  EXPECT_TRUE(fs::is_directory(Out() + "/data/sub/dir"));
  struct stat st;
  ASSERT_EQ(::stat((Out() + "/quorvel").c_str(), &st), 0);
  // The mask 07777 includes setuid, setgid and sticky, so equality with 0755 shows that the 4 of
  // 4755 is gone.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((Out() + "/data/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExtractTest, ReadsGnuLongNamesPaxHeadersAndUstarPrefixes) {
  // 80 + 1 + 60 + 1 + 120 makes 262 characters, 267 with "long/". That is beyond the 100-byte name
  // field of a tar header, so GNU and pax archives need their extra records.
  const std::string long_path =
      std::string(80, 'd') + "/" + std::string(60, 'e') + "/" + std::string(120, 'f');
  Put(Src() + "/long/" + long_path, "long");
  // With "prefixed/" in front the directories take 150 characters and the whole path 156: too long
  // for the name field, but a ustar header can split it into a prefix of at most 155 bytes and the
  // name "short".
  const std::string prefixed = std::string(80, 'd') + "/" + std::string(60, 'e') + "/short";
  Put(Src() + "/prefixed/" + prefixed, "prefix");
  struct Case {
    std::string format, members, path, text;
  };
  const Case cases[] = {
      {"gnu", "long", "long/" + long_path, "long"},
      {"pax", "long", "long/" + long_path, "long"},
      {"ustar", "prefixed", "prefixed/" + prefixed, "prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = Out() + "-" + c.format;
    ASSERT_TRUE(ExtractFile(Tar("--format=" + c.format, c.members), out).ok());
    EXPECT_EQ(Slurp(out + "/" + c.path), c.text);
  }
}

TEST_F(ExtractTest, RefusesLinksDevicesAndEscapingNames) {
  Put(Src() + "/a", "a");
  fs::create_symlink("/etc/passwd", Src() + "/link");
  Sh("cd '" + Src() + "' && ln a hard && mkfifo fifo");
  Put(tmp_.At("x"), "x");
  struct Case {
    std::string flags, members, error;
  };
  // Tar stores the second name of a hard-linked file as a link entry, hence "a hard". -P stops tar
  // from stripping "../" and the leading slash. In the last case four backslashes reach the shell,
  // two reach tar and one ends up in the name, which the message shows doubled by quoting.
  const Case cases[] = {
      {"", "a link", "unexpected file " + Out() + "/link"},
      {"", "a hard", "unexpected file " + Out() + "/hard"},
      {"", "fifo", "unexpected file " + Out() + "/fifo"},
      {"-C /dev", "null", "unexpected file " + Out() + "/null"},
      {"-P", "../x", "refused archive entry \"../x\": \"..\" in path"},
      {"-P", "'" + tmp_.At("x") + "'",
       "refused archive entry \"" + tmp_.At("x").substr(0) + "\": absolute path"},
      {"--transform=s/a/b\\\\\\\\c/", "a",
       "refused archive entry \"b\\\\c\": characters outside [A-Za-z0-9 ._+@,=~:/-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // Each case starts without a target, so what an earlier one did cannot change its result.
    fs::remove_all(Out());
    absl::Status s = ExtractFile(Tar(c.flags, c.members), Out());
    EXPECT_EQ(s.message(), c.error);
  }
  EXPECT_EQ(Slurp(tmp_.At("x")), "x");
  EXPECT_FALSE(fs::exists(Out())) << "a refused archive never makes its target";
}

// The archive is checked whole before anything reaches the target: a refused
// entry or a name that cannot take its entry leaves the install as it was.
TEST_F(ExtractTest, ARefusedArchiveLeavesTheTargetUntouched) {
  Put(Src() + "/quorvel", "new agent");
  Put(Src() + "/data/a.txt", "new data");
  fs::create_symlink("/etc/passwd", Src() + "/zlink");
  Put(Src() + "/busy", "file over a full directory");
  struct Case {
    std::string name, members, error;
  };
  const Case cases[] = {
      {"link after good entries", "quorvel data zlink", "unexpected file " + Out() + "/zlink"},
      {"file over a non-empty directory", "quorvel data busy",
       "remove " + Out() + "/busy: Directory not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    Put(Out() + "/quorvel", "old agent");
    Put(Out() + "/data/a.txt", "old data");
    Put(Out() + "/busy/kept", "kept");
    // The first case fails while entries are still being unpacked, the second only in the dry run
    // of Merge, when the whole archive is already staged.
    EXPECT_EQ(ExtractFile(Tar("", c.members), Out()).message(), c.error);
    EXPECT_EQ(Slurp(Out() + "/quorvel"), "old agent");
    EXPECT_EQ(Slurp(Out() + "/data/a.txt"), "old data");
    EXPECT_EQ(Slurp(Out() + "/busy/kept"), "kept");
    // The target exists here, so the stage lies inside out/; the search covers the whole temporary
    // directory and would also find one beside it.
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
      EXPECT_EQ(e.path().filename().string().find(".extract-"), std::string::npos)
          << "staging left behind: " << e.path();
  }
  // The same archive without the bad entry merges into what is there.
  fs::remove_all(Out() + "/busy");
  ASSERT_TRUE(ExtractFile(Tar("", "quorvel data busy"), Out()).ok());
  EXPECT_EQ(Slurp(Out() + "/quorvel"), "new agent");
  EXPECT_EQ(Slurp(Out() + "/data/a.txt"), "new data");
  EXPECT_EQ(Slurp(Out() + "/busy"), "file over a full directory");
}

TEST_F(ExtractTest, NeverFollowsALinkAlreadyInTheTarget) {
  Put(Src() + "/data/a.txt", "a");
  std::string archive = Tar("", "data");
  fs::create_directories(tmp_.At("elsewhere"));
  fs::create_directories(Out());
  fs::create_directory_symlink(tmp_.At("elsewhere"), Out() + "/data");
  absl::Status s = ExtractFile(archive, Out());
  // The stage starts empty, so unpacking succeeds and the refusal comes from Merge, which sees a
  // link where the archive has a directory. The system's own error text is left open.
  EXPECT_THAT(std::string(s.message()), StartsWith("open directory " + Out() + "/data: "));
  EXPECT_TRUE(fs::is_empty(tmp_.At("elsewhere")));
}

TEST_F(ExtractTest, ReportsStreamsThatAreNotWholeArchives) {
  Put(Src() + "/big", std::string(1 << 20, 'x') + "tail");
  std::string good = Slurp(Tar("", "big"));
  struct Case {
    std::string name, bytes, error;
  };
  // "truncated" and "corrupt" keep the start of the stream, so the gzip header is accepted and the
  // error comes from a later read. Such errors arrive with text in front, hence the substring
  // match.
  const Case cases[] = {
      {"error page", "<html><body>404 Not Found</body></html>",
       "open gzip stream: gzip: invalid header"},
      {"empty", "", "open gzip stream: gzip: unexpected EOF"},
      {"truncated", good.substr(0, good.size() / 2), "gzip: unexpected EOF"},
      {"corrupt", good.substr(0, 20) + std::string(good.size() - 20, '\x55'),
       "gzip: corrupt input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSource src(c.bytes);
    absl::Status s = Extract(&src, Out());
    EXPECT_THAT(std::string(s.message()), HasSubstr(c.error));
  }
  // A header whose checksum does not match.
  Sh("cd '" + Src() +
     "' && tar -cf ../bad.tar big && printf X | dd of=../bad.tar bs=1 seek=1 "
     "conv=notrunc 2>/dev/null && gzip -f ../bad.tar");
  // The X replaces the second byte of the entry name, "big" becoming "bXg", while the stored
  // checksum stays that of the old header.
  const std::string bad = Slurp(tmp_.At("bad.tar.gz"));
  StringSource bad_src(bad);
  EXPECT_EQ(Extract(&bad_src, Out()).message(),
            "read next tar entry: archive/tar: invalid tar header");
  StringSource whole(good);
  EXPECT_TRUE(Extract(&whole, Out()).ok());
  EXPECT_EQ(fs::file_size(Out() + "/big"), (1u << 20) + 4);
  // Directories above the target are made as needed.
  StringSource again(good);
  EXPECT_TRUE(Extract(&again, Out() + "/x/y").ok());
}

TEST_F(ExtractTest, ReadsConcatenatedGzipMembers) {
  Put(Src() + "/one", "1");
  // A tar stream compressed in two members.
  Sh("cd '" + Src() +
     "' && tar -cf ../p.tar one && head -c 700 ../p.tar | gzip > ../m.gz && "
     "tail -c +701 ../p.tar | gzip >> ../m.gz");
  // Byte 700 lies behind the 512-byte header, within the data block of "one", so the tar reader
  // has to cross from one member to the next in mid-block. `tail -c +701` counts from one, so no
  // byte is lost or repeated.
  const std::string members = Slurp(tmp_.At("m.gz"));
  StringSource src(members);
  absl::Status s = Extract(&src, Out());
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(Slurp(Out() + "/one"), "1");
}

}  // namespace
}  // namespace qv::installer
