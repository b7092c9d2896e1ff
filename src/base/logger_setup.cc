/*
 * Builds the LogCore behind a logger from a path, an error path, a level name and flags.
 * NewRootCore maps discard paths, parses the path as a URL to find tcp and udp targets, creates a
 * missing file and then picks a shape. The shapes are a single writer (remote or rotating), a
 * plain core that can add standard output, and a rotating main file with a rotating error file.
 * NewStdoutCore takes the plain shape directly. A failure to parse, create or open comes back as a
 * status.
 */
#include "base/logger_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/log_writer.h"
#include "base/remote_endpoint.h"
#include "base/rotate_writer.h"
#include "base/status.h"
#include "base/strview.h"

namespace qv::base {
namespace {

absl::StatusOr<std::shared_ptr<LogWriter>> ErrorOutput(const std::string& error_path) {
  if (error_path.empty()) return std::shared_ptr<LogWriter>();
  return OpenAppendWriter(error_path);
}

bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }

absl::Status UrlError(std::string_view path, std::string_view what) {
  return absl::InvalidArgumentError(absl::StrFormat("parse \"%s\": %s", path, what));
}

// Checks the escapes of one URL component: every '%' needs two hex digits.
absl::Status CheckEscapes(std::string_view path, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    // substr stops at the end of the part, so "a%4" is reported as "%4".
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
      return UrlError(path, absl::StrFormat("invalid URL escape \"%s\"", part.substr(i, 3)));
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<LogPath> ParseLogPath(std::string_view path) {
  for (char c : path) {
    // char may be signed; the cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return UrlError(path, "net/url: invalid control character in URL");
    }
  }
  std::string_view rest = path;
  std::string_view fragment;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  rest = rest.substr(0, rest.find('?'));  // the query is not checked
  LogPath out;
  size_t colon = rest.find(':');
  size_t scheme_end = 0;
  if (colon != std::string_view::npos) {
    // A scheme is a letter followed by letters, digits, '+', '-' or '.'. "dir/a:b" has none, but
    // its slash comes before the colon, so it stays a plain path; "1a:b" is refused below.
    bool scheme = colon > 0 && absl::ascii_isalpha(static_cast<unsigned char>(rest[0]));
    for (size_t i = 1; scheme && i < colon; ++i) {
      unsigned char c = rest[i];
      scheme = absl::ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (colon == 0) return UrlError(path, "missing protocol scheme");
    if (scheme) {
      out.scheme = absl::AsciiStrToLower(ToAbsl(rest.substr(0, colon)));
      scheme_end = colon + 1;
    } else if (rest.find('/') == std::string_view::npos || colon < rest.find('/')) {
      return UrlError(path, "first path segment in URL cannot contain colon");
    }
  }
  std::string_view after = rest.substr(scheme_end);
  if (!out.scheme.empty() && after.starts_with("//")) {
    // With no further slash, find gives npos, the count becomes huge and substr takes all that is
    // left.
    std::string_view authority = after.substr(2, after.find('/', 2) - 2);
    after = after.substr(2 + authority.size());
    // User info ends at the last '@' and is dropped before the escapes are checked.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    if (absl::Status st = CheckEscapes(path, authority); !st.ok()) return st;
    out.host = std::string(authority);
  }
  if (absl::Status st = CheckEscapes(path, after); !st.ok()) return st;
  if (absl::Status st = CheckEscapes(path, fragment); !st.ok()) return st;
  return out;
}

absl::Status MkdirAll(const std::string& dir, mode_t mode) {
  // Visits each prefix that ends at a slash or at the end: "/a/b" gives "/a", then "/a/b".
  // Starting at 1 skips the empty prefix before a leading slash; an empty dir does nothing.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return PathError("mkdir", prefix, ENOTDIR);
      continue;
    }
    // EEXIST is accepted because another process may create the directory between stat and mkdir.
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return PathError("mkdir", prefix, errno);
    }
  }
  return absl::OkStatus();
}

namespace {

// "a/b.log" gives "a", "/b.log" gives "/", and "b.log" gives "", for which MkdirParent creates
// nothing.
std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Directories are 0755: a directory without the x bits cannot be entered.
constexpr mode_t kDirMode = 0755;

absl::Status MkdirParent(const std::string& path) {
  std::string dir = ParentDir(path);
  return dir.empty() ? absl::OkStatus() : MkdirAll(dir, kDirMode);
}

// A missing log file is created empty (0600), with its directories, before
// the first line.
absl::Status PrepareFile(const std::string& path) {
  struct stat st;
  // Whatever stat finds is left as it is, so a log from an earlier run does not reach the O_TRUNC
  // below.
  if (stat(path.c_str(), &st) == 0) return absl::OkStatus();
  if (absl::Status err = MkdirParent(path); !err.ok()) {
    return Wrap(absl::StrFormat("MkdirAll(%s)", path), err);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Wrap(absl::StrFormat("WriteFile(%s)", path), PathError("open", path, errno));
  close(fd);
  return absl::OkStatus();
}

std::shared_ptr<const LogCore> SingleWriterCore(const std::string& level, int flags,
                                                std::shared_ptr<LogWriter> writer) {
  std::vector<LogOutput> outputs{{std::move(writer), LevelFromText(level)}};
  return std::make_shared<const LogCore>(LineFormatFromFlags(flags), std::move(outputs), nullptr);
}

// Plain logger: the path (when not empty) plus standard output (with
// kFlagStdout or no path), at the level; error_path gets write failures.
absl::StatusOr<std::shared_ptr<const LogCore>> NewNormalCore(const std::string& path,
                                                             const std::string& error_path,
                                                             const std::string& level, int flags) {
  LogLevel lev = LevelFromText(level);
  std::vector<LogOutput> outputs;
  if (!path.empty()) {
    auto file = OpenAppendWriter(path);
    if (!file.ok()) return file.status();
    outputs.push_back({*std::move(file), lev});
  }
  // An empty path forces standard output, so the core has at least one output.
  if (path.empty() || (flags & kFlagStdout)) outputs.push_back({StdoutWriter(), lev});
  auto err = ErrorOutput(error_path);
  if (!err.ok()) return err.status();
  return std::make_shared<const LogCore>(LineFormatFromFlags(flags), std::move(outputs),
                                         *std::move(err));
}

// Main file at the level, error file at error and above whatever the level.
absl::StatusOr<std::shared_ptr<const LogCore>> NewMultiWriterCore(const std::string& path,
                                                                  const std::string& error_path,
                                                                  const std::string& level,
                                                                  int flags) {
  // Only the error file's directory is made here; NewRootCore has already run PrepareFile on the
  // main path.
  if (absl::Status st = MkdirParent(error_path); !st.ok()) return st;
  auto main = RotatingWriter::Open(path, CurrentRotateSettings());
  if (!main.ok()) return main.status();
  auto err = RotatingWriter::Open(error_path, CurrentRotateSettings());
  if (!err.ok()) return err.status();
  // At level "debug" an error line goes to both files. At "fatal" the main file takes fatal lines
  // only, while the error file still takes error and above.
  std::vector<LogOutput> outputs{{*std::move(main), LevelFromText(level)},
                                 {*std::move(err), LogLevel::kError}};
  return std::make_shared<const LogCore>(LineFormatFromFlags(flags), std::move(outputs), nullptr);
}

}  // namespace

absl::StatusOr<std::shared_ptr<const LogCore>> NewStdoutCore(const std::string& level, int flags,
                                                             const std::string& error_path) {
  return NewNormalCore("", error_path, level, flags);
}

absl::StatusOr<std::shared_ptr<const LogCore>> NewRootCore(const std::string& path_in,
                                                           const std::string& error_path_in,
                                                           const std::string& level, int flags) {
  // A discarded output is never a file of that name, and /dev/null is
  // written to, never rotated.
  const std::string path = IsDiscardPath(path_in) ? "/dev/null" : path_in;
  // An empty error path means no error output, so a discarded one opens no file.
  const std::string error_path = IsDiscardPath(error_path_in) ? "" : error_path_in;
  if (path.empty()) return NewNormalCore("", error_path, level, flags);
  // File paths go through the URL check too, so "50%.log" is refused: "%.l" is not an escape. The
  // parsed parts serve only tcp and udp; with another scheme the whole text is used as a file
  // path.
  auto url = ParseLogPath(path);
  if (!url.ok()) return url.status();
  if (url->scheme == "tcp" || url->scheme == "udp") {
    return SingleWriterCore(level, flags, std::make_shared<RemoteEndpoint>(url->scheme, url->host));
  }
  if (absl::Status st = PrepareFile(path); !st.ok()) return st;
  // kFlagStdout wins over kFlagRotate: the file is then only appended to. Both shapes below
  // rotate.
  if (!(flags & kFlagRotate) || (flags & kFlagStdout) || path == "/dev/null") {
    return NewNormalCore(path, error_path, level, flags);
  }
  if (!error_path.empty()) return NewMultiWriterCore(path, error_path, level, flags);
  auto file = RotatingWriter::Open(path, CurrentRotateSettings());
  if (!file.ok()) return file.status();
  return SingleWriterCore(level, flags, *std::move(file));
}

}  // namespace qv::base
