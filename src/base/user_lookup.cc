/*
 * Finds a user or group by name in a colon-separated account file. LookupUser and LookupGroup each
 * hand ScanAccounts a callback; it reads the whole file through ReadAll, splits it into lines and
 * fields, and stops at the first row the callback accepts. A row that is too short or has a bad id
 * is passed over, so a later entry of the same name can still be found.
 */
#include "base/user_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"

namespace qv::base {
namespace {

absl::StatusOr<std::string> ReadAll(std::string_view path) {
  const std::string p(path);
  // Reads errno, so it must be called before anything else that could change it.
  const auto fail = [&](const char* op) {
    return absl::FailedPreconditionError(absl::StrCat(op, " ", p, ": ", std::strerror(errno)));
  };
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so the same read is tried again.
      if (errno == EINTR) continue;
      // The status is built before close, which could overwrite errno.
      absl::Status err = fail("read");
      ::close(fd);
      return err;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Calls `row` with the colon-separated fields of each entry line until it
// returns true. Blank lines, comments and the "+"/"-" lines of the network
// account services are skipped; a line torn in the middle is simply short.
absl::Status ScanAccounts(std::string_view path,
                          const std::function<bool(const std::vector<std::string_view>&)>& row) {
  absl::StatusOr<std::string> data = ReadAll(path);
  if (!data.ok()) return data.status();
  for (absl::string_view line : absl::StrSplit(*data, '\n')) {
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    // The fields are views into data, which dies with this call, so a callback must copy what it
    // keeps.
    std::vector<std::string_view> fields;
    for (absl::string_view f : absl::StrSplit(line, ':')) fields.push_back(ToStd(f));
    if (row(fields)) return absl::OkStatus();
  }
  // Reaching the end without a match is no error here; the callers tell from their own found
  // value.
  return absl::OkStatus();
}

std::optional<uint32_t> ParseId(std::string_view text) {
  uint32_t id = 0;
  // Fails on an empty field, letters, a negative number or a value beyond 32 bits.
  if (!absl::SimpleAtoi(ToAbsl(text), &id)) return std::nullopt;
  return id;
}

}  // namespace

absl::StatusOr<UserInfo> LookupUser(std::string_view name, std::string_view passwd_path) {
  // name:password:uid:gid:gecos:home:shell
  std::optional<UserInfo> found;
  // Without this check an entry with an empty first field, such as ":x:0:0:::", would match.
  if (name.empty()) return absl::NotFoundError("user: unknown user ");
  absl::Status scanned = ScanAccounts(passwd_path, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 7 || f[0] != name) return false;
    const std::optional<uint32_t> uid = ParseId(f[2]);
    const std::optional<uint32_t> gid = ParseId(f[3]);
    if (!uid || !gid) return false;
    found = UserInfo{*uid, *gid, std::string(f[5])};
    return true;
  });
  if (!scanned.ok()) return scanned;
  if (!found) return absl::NotFoundError(absl::StrCat("user: unknown user ", ToAbsl(name)));
  return *found;
}

absl::StatusOr<gid_t> LookupGroup(std::string_view name, std::string_view group_path) {
  // name:password:gid:members
  std::optional<gid_t> found;
  if (name.empty()) return absl::NotFoundError("group: unknown group ");
  absl::Status scanned = ScanAccounts(group_path, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 4 || f[0] != name) return false;
    found = ParseId(f[2]);
    // A bad id leaves found empty and returns false, so the scan goes on.
    return found.has_value();
  });
  if (!scanned.ok()) return scanned;
  if (!found) return absl::NotFoundError(absl::StrCat("group: unknown group ", ToAbsl(name)));
  return *found;
}

}  // namespace qv::base
