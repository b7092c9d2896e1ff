#pragma once
// For the APM and RUM installer tests: fixture archives made by GNU tar and
// a loopback distribution server's replies and request log.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/test_temp_dir.h"
#include "gtest/gtest.h"
#include "installer/test_files.h"
#include "net/testing/stand_in_server.h"

namespace qv::installer::side_testing {

// A gzip tar of `files` (in order) made from a scratch directory; its path.
inline std::string MakeArchive(const base::TestTempDir& tmp, const std::string& tag,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  std::string src = tmp.At("src-" + tag);
  std::string names;
  for (const auto& [name, text] : files) {
    testing_files::Put(src + "/" + name, text);
    names += " '" + name + "'";
  }
  std::string out = tmp.At(tag + ".tar.gz");
  std::string cmd = "tar --owner=0 --group=0 -C '" + src + "' -czf '" + out + "'" + names;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

inline void Serve(net::testing::StandInServer& server, const std::string& path,
                  const std::string& body, int status = 200) {
  net::testing::ScriptedReply r;
  r.status = status;
  r.body = body;
  server.Script(path, {r});
}

inline std::vector<std::string> RequestedPaths(const net::testing::StandInServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) out.push_back(r.path);
  return out;
}

}  // namespace qv::installer::side_testing
