/*
 * Turns three proc files into one flat ConntrackInfo. CollectConntrack reads the entry count and
 * the limit as plain decimal numbers, then hands the per-CPU table to ParseConntrackStatistics,
 * which adds up its hexadecimal columns. The sources fail apart from each other: a bad table does
 * not cost the caller the two numbers read before it.
 */
#include "inputs/hostobject/conntrack.h"

#include <charconv>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "gotext/go_strconv.h"

namespace qv::inputs::hostobject {
namespace {

// A missing file and a text that is no number both give -1, so the caller cannot tell them apart.
// The trim takes off the line feed that ends the file.
int64_t ReadIntFromFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return -1;
  auto v = gotext::ParseInt(TrimSpace(*text));
  return v.ok() ? *v : -1;
}

}  // namespace

absl::StatusOr<ConntrackStatistics> ParseConntrackStatistics(std::string_view text) {
  ConntrackStatistics sums;
  bool header = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The case without a line feed needs its own empty view: npos + 1 wraps to 0, so the plain
    // substr would return the same line again and the loop would not end.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The first line is dropped whatever it holds, so an empty text or a header alone gives zero
    // sums and no error.
    if (header) {
      header = false;
      continue;
    }
    if (TrimSpace(line).empty()) continue;
    std::vector<std::string_view> cols = SplitFields(line);
    // This check must come before the fixed indexes below, which reach up to column 11, and up to
    // 16 when there are 17 columns.
    if (cols.size() != 16 && cols.size() != 17) {
      return absl::InvalidArgumentError(
          absl::StrFormat("invalid conntrack statistics line with %d columns", cols.size()));
    }
    std::vector<uint64_t> v(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
      auto [end, ec] = std::from_chars(cols[c].data(), cols[c].data() + cols[c].size(), v[c], 16);
      // from_chars stops at the first character that is no hex digit and still reports success, so
      // the end is compared too: "1g" and "0x1f" are refused, as is a value over 64 bits.
      if (ec != std::errc() || end != cols[c].data() + cols[c].size()) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "invalid conntrack statistics value %s", std::string(cols[c])));
      }
    }
    // Columns count from 0. Two CPU lines with 0000000a and 00000014 in column 2 give found = 10 +
    // 20 = 30.
    sums.found += v[2];
    sums.invalid += v[4];
    sums.ignore += v[5];
    sums.insert += v[8];
    sums.insertFailed += v[9];
    sums.drop += v[10];
    sums.earlyDrop += v[11];
    if (v.size() == 17) sums.searchRestart += v[16];
  }
  return sums;
}

ConntrackInfo CollectConntrack(const HostPaths& paths) {
  ConntrackInfo info;
  info.Current = ReadIntFromFile(paths.Proc("sys/net/netfilter/nf_conntrack_count"));
  info.Limit = ReadIntFromFile(paths.Proc("sys/net/netfilter/nf_conntrack_max"));
  auto text = ReadWholeFile(paths.Proc("net/stat/nf_conntrack"));
  if (!text) return info;
  auto stats = ParseConntrackStatistics(*text);
  // One bad line discards the sums of the good lines before it, but Current and Limit are already
  // set and are kept.
  if (!stats.ok()) return info;
  info.Found = static_cast<int64_t>(stats->found);
  info.Invalid = static_cast<int64_t>(stats->invalid);
  info.Ignore = static_cast<int64_t>(stats->ignore);
  info.Insert = static_cast<int64_t>(stats->insert);
  info.InsertFailed = static_cast<int64_t>(stats->insertFailed);
  info.Drop = static_cast<int64_t>(stats->drop);
  info.EarlyDrop = static_cast<int64_t>(stats->earlyDrop);
  info.SearchRestart = static_cast<int64_t>(stats->searchRestart);
  return info;
}

}  // namespace qv::inputs::hostobject
