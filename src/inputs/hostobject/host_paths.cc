/*
 * Builds the paths that the readers open, reads small kernel files whole and cuts text into
 * pieces. The text helpers return views into their input, so the string from ReadWholeFile has to
 * be kept alive while its pieces are in use.
 */
#include "inputs/hostobject/host_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace qv::inputs::hostobject {
namespace {

std::string JoinUnder(const std::string& base, std::string_view rel) {
  // With its closing slashes removed, the base "/" becomes empty, so "/" and "etc/os-release" give
  // "/etc/os-release", not a double slash. A `rel` that brings its own leading slash gives the
  // same path.
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (!rel.empty() && rel.front() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

}  // namespace

std::string HostPaths::Proc(std::string_view rel) const { return JoinUnder(proc, rel); }
std::string HostPaths::Sys(std::string_view rel) const { return JoinUnder(sys, rel); }
std::string HostPaths::Root(std::string_view rel) const { return JoinUnder(root, rel); }

std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  // read(2) in a loop: proc files report a size of 0 in their status.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  while (out.size() <= max_bytes) {
    size_t left = max_bytes - out.size();  // max_bytes + 1 may not be representable
    // Asks for one byte more than the limit allows. With max_bytes = 10 a longer file yields 11
    // bytes, which ends the loop and shows the caller that there was more.
    size_t want = left >= sizeof buf ? sizeof buf : left + 1;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      ::close(fd);
      // What was read before the error is dropped, so the caller does not take part of a file for
      // the whole.
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kBlanks);
  // A text of blanks alone has no first character to keep, and the length below could not be
  // worked out from npos.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of the line leave i equal to b, so no empty word is added.
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

}  // namespace qv::inputs::hostobject
