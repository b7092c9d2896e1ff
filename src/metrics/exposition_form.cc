/*
 * Turns request headers into a choice of form, and gathered families into the bytes of that form.
 * NegotiateFormat and GzipAccepted both read their header through ParseClauses, which returns
 * clauses best quality first; each then walks that list until a clause settles the answer.
 * WriteDelimited and GzipBytes are independent of that choice and of each other: the one
 * serialises the families, the other compresses whatever body it is given. No state outlives a
 * call.
 */
#include "metrics/exposition_form.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <optional>

#include "metrics.pb.h"

namespace qv::metrics {
namespace {

// Strips spaces and tabs alone. The result is a view into the argument's storage, so it must not
// outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for a negative char, which a header byte above 0x7F can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One comma-separated member of an Accept or Accept-Encoding header: the
// value before the first ';', its parameters (names lower-cased, quotes
// removed) and its quality.
struct Clause {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  double q = 1;

  // Pass the name in lower case, as the stored names are. The first of repeated parameters wins,
  // and nullopt tells an absent parameter from an empty one. Values keep their case, so they
  // compare exactly.
  std::optional<std::string_view> Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

std::vector<Clause> ParseClauses(std::string_view header) {
  std::vector<Clause> out;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view part = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    Clause c;
    const size_t semi = part.find(';');
    c.value = Lower(Trim(part.substr(0, semi)));
    // Stray separators leave a clause without a value; in ",,;, gzip" just the last one survives.
    if (c.value.empty()) continue;
    std::string_view rest = semi == std::string_view::npos ? "" : part.substr(semi + 1);
    while (!rest.empty()) {
      const size_t next = rest.find(';');
      std::string_view kv = Trim(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
      const size_t eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key = Lower(Trim(kv.substr(0, eq)));
      std::string_view val = Trim(kv.substr(eq + 1));
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') {
        val = val.substr(1, val.size() - 2);
      }
      if (key == "q") {
        char* end = nullptr;
        // strtod needs a terminated string, which a view into the header is not.
        const std::string text(val);
        const double q = std::strtod(text.c_str(), &end);
        // A quality that is malformed or out of range counts as 0, a refusal, rather than as the
        // default 1: "bogus" converts nothing, "0.5x" leaves a rest, and 2 is above the range.
        c.q = (end != text.c_str() && *end == '\0' && q >= 0 && q <= 1) ? q : 0;
      } else {
        c.params.emplace_back(std::move(key), std::string(val));
      }
    }
    out.push_back(std::move(c));
  }
  // Stable, so clauses of equal quality keep the header's order. The callers rely on the
  // descending order.
  std::stable_sort(out.begin(), out.end(), [](const Clause& a, const Clause& b) { return a.q > b.q; });
  return out;
}

// Writes seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02.
void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

}  // namespace

ExpositionFormat NegotiateFormat(std::string_view accept) {
  for (const Clause& c : ParseClauses(accept)) {
    // The clauses descend by quality, so nothing after this one is acceptable either.
    if (c.q <= 0) break;
    if (c.value == "application/vnd.google.protobuf" &&
        c.Param("proto") == "io.prometheus.client.MetricFamily" &&
        c.Param("encoding") == "delimited") {
      return ExpositionFormat::kDelimited;
    }
    if (c.value == "text/plain") {
      // A text range without a version is taken as 0.0.4; one that asks for another version is
      // passed over, and the next clause gets its turn.
      const auto version = c.Param("version");
      if (!version || *version == "0.0.4") return ExpositionFormat::kText;
    }
  }
  return ExpositionFormat::kText;
}

bool GzipAccepted(std::string_view accept_encoding) {
  std::optional<double> any;
  for (const Clause& c : ParseClauses(accept_encoding)) {
    // An explicit gzip clause decides whatever "*" says: for "*, gzip;q=0" the wildcard is met
    // first but merely remembered, and the answer is false.
    if (c.value == "gzip") return c.q > 0;
    if (c.value == "*" && !any) any = c.q;
  }
  return any.value_or(0) > 0;
}

std::string WriteDelimited(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& f : families) {
    AppendVarint(&out, f.ByteSizeLong());
    f.AppendToString(&out);
  }
  return out;
}

absl::StatusOr<std::string> GzipBytes(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16 asks zlib for the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return absl::ResourceExhaustedError("gzip: cannot start the compressor");
  }
  if (data.size() > std::numeric_limits<uInt>::max()) {
    return absl::InvalidArgumentError("gzip: body too large");
  }
  // deflateBound covers the worst case for this stream, so a single Z_FINISH call has room to end
  // it. The excess is cut off afterwards by total_out.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return absl::InternalError("gzip: compression did not finish");
  return out;
}

}  // namespace qv::metrics
