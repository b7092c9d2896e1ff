#pragma once

// For a test that runs one of its own program's cases in a child process
// (`<self> --gtest_filter=Case`): the child must not inherit CTest's gtest
// shard settings, or the one case it is given may lie outside its shard and
// the child would pass having run nothing. Call before starting the child.

#include <cstdlib>

namespace qv::base {

inline void LeaveGtestShardToParent() {
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
}

}  // namespace qv::base
