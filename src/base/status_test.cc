/*
 * Pins down the message format that wrapping produces and the matching that relies on it, plus
 * printf-style formatting.
 */
#include "base/status.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Status, WrapKeepsCodeAndPrefixesContext) {
  absl::Status cause = absl::NotFoundError("no such file");
  absl::Status wrapped = Wrap("getHalvern", cause);
  EXPECT_EQ(wrapped.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(wrapped.message(), "getHalvern: no such file");
  // Wrapping success must not turn it into an error, so the context is dropped.
  EXPECT_TRUE(Wrap("ctx", absl::OkStatus()).ok());
}

TEST(Status, IsErrorSeesThroughWraps) {
  const absl::Status full = absl::ResourceExhaustedError("cache full");
  struct Case {
    absl::Status status;
    bool want;
  };
  // The false rows each break one part of the match: text running on after the sentinel, a missing
  // ": " before it, or a different code.
  const Case cases[] = {
      {full, true},
      {Wrap("put", full), true},
      {Wrap("outer", Wrap("put", full)), true},
      {absl::ResourceExhaustedError("cache fullness"), false},
      {absl::ResourceExhaustedError("not cache full"), false},
      {absl::InternalError("cache full"), false},
      {absl::OkStatus(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsError(c.status, full), c.want) << c.status;
}

TEST(Status, ErrorfFormats) {
  EXPECT_EQ(Errorf(absl::StatusCode::kInvalidArgument, "invalid log level `%s'", "INFO").message(),
            "invalid log level `INFO'");
}

}  // namespace
}  // namespace qv::base
