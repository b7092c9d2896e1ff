/*
 * Checks the name extraction through two tables, one of accepted URLs with the expected name and
 * one of refused URLs with the exact error text. The accepted cases cover each URL form, and show
 * that the name stays in its escaped form.
 */
#include "web/git_url.h"

#include <gtest/gtest.h>

namespace qv::web {
namespace {

TEST(GetGitPureName, NamesTheRepository) {
  struct Case {
    const char* url;
    const char* want;
  };
  // An escape already present is treated differently by form. In an https URL "na%20me" is kept,
  // but in the scp-like form the same text is literal, so its "%" is escaped and gives
  // "na%2520me". An empty name is a valid result, not an error.
  const Case cases[] = {
      {"https://github.com/group/name.git", "name"},
      {"https://github.com/group/name", "name"},
      {"https://github.com/group/name.git/", "name"},
      {"https://github.com/group/name.git//", "name"},
      {"http://user:pw@gitlab.local:8080/a/b/name.git?ref=main#top", "name"},
      {"git@github.com:group/name.git", "name"},
      {"github.com:group/name.git", "name"},
      {"ssh://git@github.com:22/group/name.git", "name"},
      {"git://host/name.git", "name"},
      {"git+ssh://git@host/group/name.git", "name"},
      {"file:///srv/repos/name.git", "name"},
      {"/srv/repos/name.git", "name"},
      {"./name", "name"},
      {"https://host/a.b.git", "a.b"},
      {"https://host/group/.hidden", ""},
      {"https://github.com", ""},
      {"https://github.com/", ""},
      {"https://host/group/na%20me.git", "na%20me"},
      {"https://host/group/na%41me.git", "na%41me"},
      {"https://host/group/na me.git", "na%20me"},
      {"git@host:group/na me.git", "na%20me"},
      {"git@host:group/na%20me.git", "na%2520me"},
      {"https://[::1]:443/group/name.git", "name"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<std::string> name = GetGitPureName(c.url);
    // Asserted before the value is read, since dereferencing a StatusOr that holds an error ends
    // the program.
    ASSERT_TRUE(name.ok()) << c.url << ": " << name.status();
    EXPECT_EQ(*name, c.want) << c.url;
  }
}

TEST(GetGitPureName, RefusesWhatIsNoGitURL) {
  struct Case {
    const char* url;
    const char* error;
  };
  // For the dot names the message shows the name after the extension is cut, so "..." is reported
  // as "..".
  const Case cases[] = {
      {"", "empty git URL"},
      {"https://host/group/na%zzme.git", "invalid URL escape \"%zz\""},
      {"https://host/group/name%2", "invalid URL escape \"%2\""},
      {"https://host:ssh/group/name.git", "invalid port \":ssh\" after host"},
      {"https://[::1/group/name.git", "missing ']' in host"},
      {"https://host/name\n.git", "invalid control character in git URL"},
      {"mailto://host/name.git", "unsupported git URL scheme \"mailto\""},
      {"https://host/group/...", "invalid git repository name \"..\""},
      {"https://host/group/..", "invalid git repository name \".\""},
  };
  for (const auto& c : cases) {
    absl::StatusOr<std::string> name = GetGitPureName(c.url);
    // On an unexpected success the wrong name is printed, which tells more than the missing error
    // would.
    ASSERT_FALSE(name.ok()) << c.url << " gave " << *name;
    EXPECT_EQ(name.status().message(), c.error) << c.url;
  }
}

}  // namespace
}  // namespace qv::web
