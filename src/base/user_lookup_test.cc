/*
 * Runs the lookups against small account files written to a temporary directory, so the host's own
 * accounts play no part. The two texts mix good entries with comment, short and unparsable ones.
 * Good names must resolve, the others must give NotFound with the exact message, and a file that
 * cannot be read must give FailedPrecondition instead.
 */
#include "base/user_lookup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_temp_dir.h"

namespace qv::base {
namespace {

// quorvel stands twice, so getting 998 rather than 5 shows that the first usable entry wins. torn
// has three of the seven fields needed, badid has a uid that is not a number, and nohome has an
// empty home but still seven fields.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment line\n"
    "\n"
    "+nisuser::::::\n"
    "torn:x:12\n"
    "badid:x:abc:1:bad:/home/badid:/bin/sh\n"
    "quorvel:x:998:997:Quorvel agent,,,:/var/lib/quorvel:/usr/sbin/nologin\n"
    "nohome:x:1001:1002:::/bin/sh\n"
    "quorvel:x:5:5:second entry:/elsewhere:/bin/sh\n";

// The last line has no line feed and no members, yet its trailing colon still yields the fourth
// field that LookupGroup requires.
constexpr char kGroup[] =
    "root:x:0:\n"
    "#quorvel:x:1:\n"
    "quorvel:x:997:alice,bob\n"
    "badgid:x:-3:\n"
    "last:x:4242:";

class UserLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // test opens the file.
    std::ofstream(passwd()) << kPasswd;
    std::ofstream(group()) << kGroup;
  }

  std::string passwd() const { return tmp_.At("passwd"); }
  std::string group() const { return tmp_.At("group"); }

  TestTempDir tmp_;
};

TEST_F(UserLookupTest, FindsUsersByName) {
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    const char* home;
  };
  const Case cases[] = {
      {"root", 0, 0, "/root"},
      {"quorvel", 998, 997, "/var/lib/quorvel"},
      {"nohome", 1001, 1002, ""},
  };
  for (const auto& c : cases) {
    absl::StatusOr<UserInfo> user = LookupUser(c.name, passwd());
    ASSERT_TRUE(user.ok()) << c.name << ": " << user.status();
    EXPECT_EQ(user->uid, c.uid) << c.name;
    EXPECT_EQ(user->gid, c.gid) << c.name;
    EXPECT_EQ(user->home, c.home) << c.name;
  }
}

TEST_F(UserLookupTest, UnknownOrMalformedUsersAreNotFound) {
  // The "+nisuser" line is skipped by its first character before names are compared, and "quor"
  // shows that a prefix of a name is no match.
  for (const char* name : {"nobody", "torn", "badid", "+nisuser", "", "quor"}) {
    absl::StatusOr<UserInfo> user = LookupUser(name, passwd());
    ASSERT_FALSE(user.ok()) << name;
    EXPECT_EQ(user.status().code(), absl::StatusCode::kNotFound) << name;
    EXPECT_EQ(user.status().message(), std::string("user: unknown user ") + name);
  }
}

TEST_F(UserLookupTest, FindsGroupsByName) {
  EXPECT_EQ(LookupGroup("root", group()).value(), 0u);
  EXPECT_EQ(LookupGroup("quorvel", group()).value(), 997u);
  EXPECT_EQ(LookupGroup("last", group()).value(), 4242u);
  // badgid has a negative id, "#quorvel" stands on a comment line, and alice is a member rather
  // than a group.
  for (const char* name : {"badgid", "#quorvel", "alice", ""}) {
    absl::StatusOr<gid_t> gid = LookupGroup(name, group());
    ASSERT_FALSE(gid.ok()) << name;
    EXPECT_EQ(gid.status().code(), absl::StatusCode::kNotFound) << name;
    EXPECT_EQ(gid.status().message(), std::string("group: unknown group ") + name);
  }
}

TEST_F(UserLookupTest, UnreadableFileIsAnErrorNotAnUnknownName) {
  const std::string missing = tmp_.At("missing");
  absl::StatusOr<UserInfo> user = LookupUser("root", missing);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(user.status().message(), "open " + missing + ": No such file or directory");
  // A directory can be opened read-only on Linux but not read, so this reaches the read failure
  // rather than the open one.
  EXPECT_EQ(LookupGroup("root", tmp_.path().string()).status().code(),
            absl::StatusCode::kFailedPrecondition);
}

}  // namespace
}  // namespace qv::base
