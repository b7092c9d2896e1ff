/*
 * Checks the exact text of cache errors and that a fixed cause can still be recognised after
 * several wraps. Most cases build an error through a Wrap function and compare the start of its
 * message; the caller's line number is matched loosely, so moving a test does not break it.
 */
#include "diskcache/errors.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The conversion to absl::Status happens in the assignment, after WithDetails has added to the
// data_size detail. The caller names this test file because the default location is evaluated at
// the call.
TEST(CacheErrorTest, PutRefusedUnderNoDrop) {
  absl::Status s = WrapPutError(ErrCacheFull(), "/x", 5).WithDetails("no_drop_enabled");
  EXPECT_THAT(std::string(s.message()),
              MatchesRegex("diskcache Put path=/x data_size=5: no_drop_enabled: cache full "
                           "\\(caller: errors_test.cc:[0-9]+\\)"));
  EXPECT_TRUE(IsCacheFull(s));
  EXPECT_FALSE(IsNoData(s));
  EXPECT_EQ(s.code(), absl::StatusCode::kResourceExhausted);
}

// Three wraps, each converted to a Status before the next takes it as its cause, so the payload
// has to be copied three times to reach outermost.
TEST(CacheErrorTest, FixedCauseSurvivesNesting) {
  absl::Status inner = WrapGetError(ErrUnexpectedReadSize(), "/c", "/c/data.1");
  absl::Status outer = NewCacheError(kOpSwitch, inner, "step").WithPath("/c");
  absl::Status outermost = WrapOpenError(outer, "/c").WithDetails("failed_to_open_diskcache");
  EXPECT_TRUE(Is(outermost, ErrUnexpectedReadSize()));
  // The negative case: the code and the payload both differ here.
  EXPECT_FALSE(Is(outermost, ErrTooLargeData()));
  EXPECT_THAT(
      std::string(outermost.message()),
      StartsWith("diskcache Open path=/c failed_to_open_diskcache: diskcache Switch "
                 "path=/c step: diskcache Get path=/c file=/c/data.1: unexpected read size"));
  // A look-alike text without the fixed cause is not the fixed cause.
  EXPECT_FALSE(Is(absl::ResourceExhaustedError("cache full"), ErrCacheFull()));
  EXPECT_TRUE(Is(ErrNoData(), ErrNoData()));
}

TEST(CacheErrorTest, Parts) {
  struct Case {
    CacheError err;
    std::string prefix;
  };
  // A plain status without the fixed-cause payload, since only the text matters in this table.
  absl::Status sys = absl::NotFoundError("boom");
  std::vector<Case> cases = {
      {WrapGetError(sys, "/p", ""), "diskcache Get path=/p: boom"},
      {WrapOpenError(sys, "/p"), "diskcache Open path=/p: boom"},
      {WrapRotateError(sys, "/p", "/p/data", "/p/data.1"),
       "diskcache Rotate path=/p old=/p/data -> new=/p/data.1: boom"},
      {WrapCloseError(sys, "/p", "read_fd"), "diskcache Close path=/p fd_type=read_fd: boom"},
      {WrapLockError(sys, "/p", 0), "diskcache Lock path=/p pid=0: boom"},
      {WrapPosError(sys, "/p", 14), "diskcache Pos path=/p seek=14: boom"},
      {WrapFileOperationError(kOpStat, sys, "/p", "/p/f"),
       "diskcache Stat path=/p file=/p/f: boom"},
      {NewCacheError(kOpSync, sys, ""), "diskcache Sync: boom"},
  };
  for (const Case& c : cases) {
    // The prefix must be followed directly by the caller, which shows that empty files and details
    // leave nothing behind, while a pid of 0 is still printed.
    EXPECT_THAT(c.err.Error(), StartsWith(c.prefix + " (caller: errors_test.cc:"));
    EXPECT_THAT(c.err.Error(), EndsWith(")"));
  }
}

TEST(CacheErrorTest, WithDetailsAppends) {
  CacheError e = NewCacheError(kOpGet, ErrNoData(), "");
  // Called on a named object, so the chain changes e itself.
  e.WithDetails("a").WithDetails("b");
  EXPECT_EQ(e.Details(), "a: b");
  EXPECT_EQ(e.Unwrap(), ErrNoData());
  EXPECT_THAT(e.Error(), HasSubstr("diskcache Get a: b: no data"));
}

}  // namespace
}  // namespace qv::diskcache
