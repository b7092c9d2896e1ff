/*
 * Checks how InitCrypto picks between a literal key, a key file and the value already there, using
 * real files in a temporary directory.
 */
#include "confenv/process_key.h"

#include <fstream>
#include <string>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"

namespace qv::confenv {
namespace {

TEST(InitCrypto, KeySources) {
  base::TestTempDir dir;
  std::ofstream(dir.At("key")) << "0123456789abcdef\n";
  struct Case {
    const char* name;
    std::string aes_key, aes_key_file, before, want;
  };
  const Case cases[] = {
      {"nothing set keeps the key", "", "", "old", "old"},
      {"file kept whole", "", dir.At("key"), "old", "0123456789abcdef\n"},
      {"unreadable file empties", "", dir.At("none"), "old", ""},
      {"key wins over file", "k1", dir.At("key"), "old", "k1"},
      {"key wins over unreadable file", "k1", dir.At("none"), "old", "k1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A known earlier value shows whether InitCrypto left the key alone ("old") or replaced it.
    SetProcessKey(c.before);
    InitCrypto(c.aes_key, c.aes_key_file);
    EXPECT_EQ(ProcessKey(), c.want);
  }
  // The key outlives the test, so it is cleared for whatever runs next in this process.
  SetProcessKey("");
}

}  // namespace
}  // namespace qv::confenv
