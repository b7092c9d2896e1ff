/*
 * Parses the Prometheus text exposition format into metric families, pulling bytes from a Reader
 * through one fixed buffer. The work is a state machine: a step consumes one piece of a line,
 * leaves the first byte it did not use as the current byte, and names the step to run next.
 * Comment lines create or type a family, sample lines find their family by name and add a metric
 * to it or extend one. With a batch callback set, families are handed over in parts during the
 * parse, and every pointer into them is dropped at that moment. Failures travel as a status that
 * also carries line and message, so callers can tell a syntax error from a failed read.
 */
#include "prom/text_parser.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/go_utf8.h"
#include "base/strview.h"

namespace qv::prom {

namespace pc = io::prometheus::client;

namespace {

// Key under which ParseErrorStatus stores line and message; IsParseError and AsParseError
// recognise a syntax error by its presence, so a status that came from the Reader without it is
// not taken for one.
constexpr absl::string_view kParseErrorPayload = "qv.prom.ParseError";
constexpr size_t kBufSize = 4096;
// Stands for "no quantile or le on this line". ReadingValue tests it with isnan, so a label whose
// own value is NaN adds no quantile or bucket either.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compared as views, which look at the sizes first.
constexpr std::string_view kReservedLabel = "__name__";
constexpr std::string_view kQuantileLabel = "quantile";
constexpr std::string_view kBucketLabel = "le";

// Byte classes, one bit each, looked up in one table so the token readers can
// scan the input buffer in runs instead of byte by byte.
enum ByteClass : uint8_t {
  kMetricNameStart = 1,
  kMetricNameCont = 2,
  kLabelNameStart = 4,
  kLabelNameCont = 8,
  kBlankOrTab = 16,
  kTokenByte = 32,   // neither blank, tab nor newline
  kLineByte = 64,    // neither newline nor backslash
  kValueByte = 128,  // neither double quote, backslash nor newline
};

// The table is built at compile time. A byte may carry several bits: ':' may start and continue a
// metric name but not a label name, and a digit may continue both but start neither. The loop
// counter is an int because a uint8_t would wrap at 255 and never reach 256.
constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    bool blank = c == ' ' || c == '\t';
    uint8_t k = 0;
    if (letter || c == '_' || c == ':') k |= kMetricNameStart | kMetricNameCont;
    if (digit) k |= kMetricNameCont | kLabelNameCont;
    if (letter || c == '_') k |= kLabelNameStart | kLabelNameCont;
    if (blank) k |= kBlankOrTab;
    if (!blank && c != '\n') k |= kTokenByte;
    if (c != '\n' && c != '\\') k |= kLineByte;
    if (c != '\n' && c != '\\' && c != '"') k |= kValueByte;
    t[c] = k;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

// True when the byte has at least one of the given bits. The cast matters where char is signed: a
// byte of 0x80 or above would otherwise become a negative index.
inline bool Is(char c, uint8_t classes) {
  return (kByteClasses[static_cast<unsigned char>(c)] & classes) != 0;
}
inline bool IsBlankOrTab(char c) { return Is(c, kBlankOrTab); }
inline bool IsMetricNameStart(char c) { return Is(c, kMetricNameStart); }
inline bool IsLabelNameStart(char c) { return Is(c, kLabelNameStart); }

// ASCII bytes skip the decoder. A decoding error is reported as the replacement rune with size 1,
// while a properly encoded U+FFFD takes three bytes, so the size is what tells a bad byte from a
// genuine replacement character.
bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    if (r.rune == base::kRuneError && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

// Go's %c of a byte: the character of that code point.
std::string ByteChar(char c) {
  std::string out;
  base::AppendRune(&out, static_cast<unsigned char>(c));
  return out;
}

// A float -> count conversion that saturates instead of being undefined.
uint64_t ToCount(double v) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
  // the negatives.
  if (!(v > 0)) return 0;
  // The constant is 2^64, the first double that no longer fits; below it the cast is defined and
  // drops the fraction, so 2.9 becomes 2.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "no metric on %q" goes to the plain process log, outside the named loggers.
void LogNoMetric(const std::string& name) {
  char when[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
  // The line is put together first and written with a single call, not piece by piece.
  std::string line = absl::StrCat(when, " no metric on ", base::Quote(name), "\n");
  fwrite(line.data(), 1, line.size(), stderr);
}

// 64-bit FNV-1a over the names and values. The caller's vector is sorted in place by name first,
// so {a="1",b="2"} and {b="2",a="1"} give the same signature. No labels at all give the bare
// offset value.
uint64_t Fnv(std::vector<std::pair<std::string_view, std::string_view>>& labels) {
  constexpr uint64_t kOffset = 0xcbf29ce484222325ULL;
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = kOffset;
  if (labels.empty()) return h;
  std::sort(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto add = [&h](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= kPrime;
    }
    // Ends each string with a byte that valid UTF-8 never contains. Without it the pairs
    // ("ab","c") and ("a","bc") would feed the same bytes to the hash.
    h ^= 0xff;
    h *= kPrime;
  };
  for (const auto& [k, v] : labels) {
    add(k);
    add(v);
  }
  return h;
}

}  // namespace

std::string ParseError::Error() const {
  return absl::StrFormat("text format parsing error in line %d: %s", Line, Msg);
}

// The payload is the line number, a newline, then the message, for example "12\ninvalid metric
// name". The number holds no newline, so AsParseError can split at the first one even if the
// message has more.
absl::Status ParseErrorStatus(const ParseError& e) {
  absl::Status s = absl::InvalidArgumentError(e.Error());
  s.SetPayload(kParseErrorPayload, absl::Cord(absl::StrCat(e.Line, "\n", e.Msg)));
  return s;
}

bool IsParseError(const absl::Status& status) {
  return status.GetPayload(kParseErrorPayload).has_value();
}

std::optional<ParseError> AsParseError(const absl::Status& status) {
  auto p = status.GetPayload(kParseErrorPayload);
  if (!p) return std::nullopt;
  std::string s(*p);
  size_t nl = s.find('\n');
  ParseError e;
  e.Line = std::strtoll(s.substr(0, nl).c_str(), nullptr, 10);
  e.Msg = s.substr(nl + 1);
  return e;
}

uint64_t LabelsToSignature(const std::map<std::string, std::string>& labels) {
  // The views point into the map's strings, so nothing is copied. "__name__" is not added here:
  // the result equals that of CurrentSignature only if the map already holds that label.
  std::vector<std::pair<std::string_view, std::string_view>> v(labels.begin(), labels.end());
  return Fnv(v);
}

// The returned option copies the callback into the parser instead of moving it, so one option can
// be applied to several parsers. A size of zero or less keeps the parser's batch size as it is.
TextParserOption WithBatchCallback(int size, BatchCallback callback) {
  return [size, callback = std::move(callback)](TextParser& p) {
    p.batch_callback_ = callback;
    if (size > 0) p.batch_size_ = size;
  };
}

std::unique_ptr<TextParser> NewTextParser(std::vector<TextParserOption> options) {
  auto p = std::make_unique<TextParser>();
  // Options run in the order given, so a later one overrides what an earlier one set.
  for (auto& o : options) o(*p);
  return p;
}

// Holds the state of one parse at a time. mf_, metric_, last_sample_mf_ and the two signature maps
// point into families_, so the code depends on families and metrics keeping their address while
// others are added, and whatever destroys or hands over a family must first drop the pointers to
// it.
class TextParser::Impl {
 public:
  explicit Impl(TextParser& owner) : owner_(owner) {}

  // Runs one parse; returns the families of the last batch and the error.
  std::pair<Families, absl::Status> Parse(Reader& reader) {
    // Steps return kEnd for a clean end and for a failure alike; err_ and status_ are what
    // ReturnMetrics uses to tell them apart.
    Reset(reader);
    State s = kStartOfLine;
    while (s != kEnd) s = Step(s);
    return ReturnMetrics();
  }

 private:
  // A state names what is to be read next. Apart from kStartOfLine, a step relies on the current
  // byte its predecessor left, so a new transition must leave the byte the target expects.
  enum State {
    kEnd,
    kStartOfLine,
    kStartComment,
    kReadingHelp,
    kReadingType,
    kReadingMetricName,
    kReadingLabels,
    kStartLabelName,
    kStartLabelValue,
    kReadingValue,
    kStartTimestamp,
  };
  // kEOF is an error unless it is met at the start of a line, where StartOfLine clears it. With
  // kFailed the reason is already in status_.
  enum class Err { kNone, kEOF, kFailed };

  State Step(State s) {
    switch (s) {
      case kStartOfLine:
        return StartOfLine();
      case kStartComment:
        return StartComment();
      case kReadingHelp:
        return ReadingHelp();
      case kReadingType:
        return ReadingType();
      case kReadingMetricName:
        return ReadingMetricName();
      case kReadingLabels:
        return ReadingLabels();
      case kStartLabelName:
        return StartLabelName();
      case kStartLabelValue:
        return StartLabelValue();
      case kReadingValue:
        return ReadingValue();
      case kStartTimestamp:
        return StartTimestamp();
      case kEnd:
        break;
    }
    return kEnd;
  }

  void Reset(Reader& reader) {
    families_ = Families();
    reader_ = &reader;
    // Drops bytes still buffered from an earlier reader, so the first read goes to the new one.
    pos_ = end_ = 0;
    err_ = Err::kNone;
    status_ = absl::OkStatus();
    line_count_ = 0;
    held_metrics_ = 0;
    ResetSignatures();
    ForgetSampleFamily();
  }

  // Has to run whenever families_ is given away, since the map values point at metrics inside it.
  void ResetSignatures() {
    if (!summaries_.empty()) summaries_.clear();
    if (!histograms_.empty()) histograms_.clear();
    current_quantile_ = kNaN;
    current_bucket_ = kNaN;
  }

  bool ok() const { return err_ == Err::kNone; }

  inline void ReadByte() {
    if (pos_ < end_) {
      current_byte_ = buf_[pos_++];
      err_ = Err::kNone;
      return;
    }
    Fill();
  }

  // Refills the buffer and consumes its first byte, which leaves pos_ at 1 and the current byte at
  // pos_ - 1. A read of zero bytes means the end of the input. At the end or on failure the
  // current byte is 0, which still counts as a token, line and value byte, so the readers must
  // check ok() before they trust the byte's class.
  void Fill() {
    for (;;) {
      absl::StatusOr<size_t> n = reader_->Read(buf_, kBufSize);
      if (!n.ok()) {
        current_byte_ = 0;
        err_ = Err::kFailed;
        status_ = n.status();
        return;
      }
      if (*n == 0) {
        current_byte_ = 0;
        err_ = Err::kEOF;
        return;
      }
      pos_ = 0;
      end_ = *n;
      current_byte_ = buf_[pos_++];
      err_ = Err::kNone;
      return;
    }
  }

  // Takes the line number as it stands now. After a handover the count starts again from the line
  // at which the batch was cut.
  void Fail(std::string msg) {
    err_ = Err::kFailed;
    status_ = ParseErrorStatus(ParseError{line_count_, std::move(msg)});
  }

  // Appends current_byte_ and the bytes after it to `out` while they are
  // of `classes`; the first byte that is not becomes current_byte_, or the
  // input ends. current_byte_ must be of `classes` and is always the byte
  // before pos_ while no error is pending.
  void AppendRun(uint8_t classes, std::string& out) {
    for (;;) {
      size_t start = pos_ - 1;
      size_t i = pos_;
      while (i < end_ && Is(buf_[i], classes)) ++i;
      out.append(buf_ + start, i - start);
      if (i < end_) {
        current_byte_ = buf_[i];
        pos_ = i + 1;
        return;
      }
      // The run reached the end of the buffer, and its bytes are already in the output, so the
      // buffer may be overwritten. Fill puts the next byte at index 0 with pos_ at 1, so the next
      // round starts at 0 and the token carries on across the border.
      pos_ = end_;
      Fill();
      if (!ok() || !Is(current_byte_, classes)) return;
    }
  }

  // Moves off the current byte before it looks at anything, so that byte must already be used up.
  // Calling it while the current byte is, say, '{' would lose the brace.
  void SkipBlankTab() {
    for (;;) {
      while (pos_ < end_) {
        char c = buf_[pos_++];
        if (!IsBlankOrTab(c)) {
          current_byte_ = c;
          err_ = Err::kNone;
          return;
        }
      }
      Fill();
      if (!ok() || !IsBlankOrTab(current_byte_)) return;
    }
  }

  // Starts with the current byte, not the one after it. If that byte is a blank, tab or newline
  // the token stays empty and the byte is left in place.
  void ReadTokenUntilWhitespace() {
    token_.clear();
    if (ok() && Is(current_byte_, kTokenByte)) AppendRun(kTokenByte, token_);
  }

  // Starts with the current byte and leaves the newline as the current byte. With escapes on, a
  // backslash followed by n becomes a newline, a doubled backslash becomes one, and anything else
  // after a backslash fails, the end of the line included. With escapes off, a backslash is left
  // out of the token.
  void ReadTokenUntilNewline(bool escapes) {
    token_.clear();
    bool escaped = false;
    while (ok()) {
      if (escapes && escaped) {
        switch (current_byte_) {
          case '\\':
            token_.push_back('\\');
            break;
          case 'n':
            token_.push_back('\n');
            break;
          default:
            Fail(absl::StrCat("invalid escape sequence '\\", ByteChar(current_byte_), "'"));
            return;
        }
        escaped = false;
      } else {
        switch (current_byte_) {
          case '\n':
            return;
          case '\\':
            escaped = true;
            break;
          default:
            AppendRun(kLineByte, token_);
            // AppendRun has already moved on to the first byte after the run; going on to ReadByte
            // below would skip it.
            continue;
        }
      }
      ReadByte();
    }
  }

  void ReadTokenAsMetricName() {
    token_.clear();
    // A byte that cannot start a name leaves the token empty, which the callers turn into an error
    // or an ignored comment.
    if (IsMetricNameStart(current_byte_)) AppendRun(kMetricNameCont, token_);
  }

  // Label names and values are read straight into their place (out).
  void ReadTokenAsLabelName(std::string& out) {
    out.clear();
    if (IsLabelNameStart(current_byte_)) AppendRun(kLabelNameCont, out);
  }

  void ReadTokenAsLabelValue(std::string& out) {
    out.clear();
    bool escaped = false;
    // Steps over the opening quote. On success the closing quote is the current byte, so the
    // caller's SkipBlankTab passes it and lands on ',' or '}'.
    ReadByte();
    while (ok()) {
      if (escaped) {
        switch (current_byte_) {
          case '"':
          case '\\':
            out.push_back(current_byte_);
            break;
          case 'n':
            out.push_back('\n');
            break;
          default:
            Fail(absl::StrCat("invalid escape sequence '\\", ByteChar(current_byte_), "'"));
            return;
        }
        escaped = false;
      } else {
        switch (current_byte_) {
          case '"':
            return;
          case '\n':
            Fail(absl::StrCat("label value ", base::Quote(out), " contains unescaped new-line"));
            return;
          case '\\':
            escaped = true;
            break;
          default:
            AppendRun(kValueByte, out);
            continue;
        }
      }
      ReadByte();
    }
  }

  static std::optional<double> ParseFloat(std::string_view s) {
    // Go's float syntax also has hexadecimal floats with a p exponent and digits grouped by
    // underscores. They are turned away here before the general parser could accept them; neither
    // "Inf" nor "NaN" contains one of these characters.
    if (std::any_of(s.begin(), s.end(), [](char c) { return c == 'p' || c == 'P' || c == '_'; })) {
      return std::nullopt;
    }
    absl::StatusOr<double> v = gotext::ParseFloat(s);
    if (!v.ok()) return std::nullopt;
    return *v;
  }

  // Finds the family for the name in token_. An exact match wins, then a summary for the stem,
  // then a histogram, and otherwise a new family is made. After "# TYPE rpc summary", the name
  // rpc_count leads to rpc with is_summary_count_ set; with no such typed family it becomes a
  // family called rpc_count.
  void SetOrCreateCurrentMF() {
    is_summary_count_ = is_summary_sum_ = is_histogram_count_ = is_histogram_sum_ = false;
    std::string_view name = token_;
    if (auto it = families_.find(base::ToAbsl(name)); it != families_.end()) {
      mf_ = &it->second;
      return;
    }
    bool count = name.size() > 6 && EndsWith(name, "_count");
    bool sum = name.size() > 4 && EndsWith(name, "_sum");
    if (count || sum) {
      std::string_view stem = name.substr(0, name.size() - (count ? 6 : 4));
      if (auto it = families_.find(base::ToAbsl(stem));
          it != families_.end() && it->second.has_type() && it->second.type() == pc::SUMMARY) {
        mf_ = &it->second;
        is_summary_count_ = count;
        is_summary_sum_ = sum;
        return;
      }
    }
    bool h_count = EndsWith(name, "_count");
    bool h_sum = EndsWith(name, "_sum");
    // A bucket line sets no flag, since its le label is enough for ReadingValue to know it.
    bool bucket = name.size() > 7 && EndsWith(name, "_bucket");
    if (h_count || h_sum || bucket) {
      std::string_view stem = name.substr(0, name.size() - (h_count ? 6 : h_sum ? 4 : 7));
      if (auto it = families_.find(base::ToAbsl(stem));
          it != families_.end() && it->second.has_type() && it->second.type() == pc::HISTOGRAM) {
        mf_ = &it->second;
        is_histogram_count_ = h_count;
        is_histogram_sum_ = h_sum;
        return;
      }
    }
    auto [it, inserted] = families_.try_emplace(token_);
    it->second.set_name(token_);
    mf_ = &it->second;
  }

  // Used from ReadingLabels onwards, by which time ReadingMetricName has given an undeclared
  // family the type UNTYPED.
  pc::MetricType Type() const { return mf_->type(); }

  State StartOfLine() {
    ++line_count_;
    SkipBlankTab();
    if (!ok()) {
      // The one place where the input may end without an error. A last line that lacks its newline
      // ends inside another step and is reported by ReturnMetrics.
      if (err_ == Err::kEOF) err_ = Err::kNone;
      return kEnd;
    }
    // Batches are normally cut at comment lines, where a new family tends to begin; sample lines
    // are cut only by the limit on held metrics. Both checks run before the line is used, so the
    // line belongs to the next batch.
    if (current_byte_ == '#') {
      BatchCheck();
    } else if (current_byte_ != '\n') {
      BoundCheck();
    }
    // Keeps the first non-blank byte of this line so that BatchCheck can see it on the next one.
    previous_byte_ = current_byte_;
    switch (current_byte_) {
      case '\n':
        return kStartOfLine;
      case '#':
        return kStartComment;
      default:
        return kReadingMetricName;
    }
  }

  void BatchCheck() {
    if (owner_.batch_size_ <= 0 || !owner_.batch_callback_) return;
    if (families_.size() < static_cast<size_t>(owner_.batch_size_)) return;
    // The line before was a comment too, typically HELP followed by TYPE for one family. Cutting
    // between them would prune that family for having no metric yet and lose its help. With a
    // batch size of 2, "# HELP c" after samples of a and b hands those two over, and the "# TYPE
    // c" below it does not cut again.
    if (previous_byte_ == '#') return;
    HandOver();
  }

  // A family that never ends, or families no comment line separates, would be
  // held whole: past kMaxHeldMetrics metrics what is held is handed over
  // before the next sample line, and the family of the last line goes on in
  // the next batch under its name, help and type (a summary or histogram
  // series cut there goes on as a metric of its own).
  void BoundCheck() {
    if (owner_.batch_size_ <= 0 || !owner_.batch_callback_) return;
    if (held_metrics_ < kMaxHeldMetrics) return;
    // Copied before the handover, which gives mf_'s family away. Without this entry an h_bucket
    // line in the next batch would find no histogram h and start an untyped family of its own.
    MetricFamily rest;
    if (mf_ != nullptr) {
      rest.set_name(mf_->name());
      if (mf_->has_help()) rest.set_help(mf_->help());
      if (mf_->has_type()) rest.set_type(mf_->type());
      // The family has only its comment lines so far. Taking it out keeps Prune from logging it as
      // having no metric, as its samples are still to come.
      if (mf_->metric_size() == 0) families_.erase(mf_->name());
    }
    HandOver();
    if (!rest.name().empty()) {
      auto [it, inserted] = families_.try_emplace(rest.name(), std::move(rest));
      mf_ = &it->second;
    }
  }

  void HandOver() {
    // Pruning comes first so that the callback receives only families with at least one metric.
    Prune();
    Families batch = std::move(families_);
    // A moved-from container has no promised content, so a fresh one takes its place before the
    // parse goes on.
    families_ = Families();
    mf_ = nullptr;
    held_metrics_ = 0;
    // A failing callback does not end the parse; only the final call counts.
    (void)owner_.batch_callback_(std::move(batch));
    err_ = Err::kNone;
    line_count_ = 0;
    ResetSignatures();
    ForgetSampleFamily();
  }

  State StartComment() {
    SkipBlankTab();
    // Input that ends anywhere within a comment line is an error as well, since err_ stays at
    // kEOF.
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    ReadTokenUntilWhitespace();
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    bool help = token_ == "HELP";
    if (!help && token_ != "TYPE") {
      // Any other comment is passed over up to its newline.
      while (current_byte_ != '\n') {
        ReadByte();
        if (!ok()) return kEnd;
      }
      return kStartOfLine;
    }
    SkipBlankTab();
    if (!ok()) return kEnd;
    ReadTokenAsMetricName();
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    if (!IsBlankOrTab(current_byte_)) {
      Fail("invalid metric name in comment");
      return kEnd;
    }
    // The comment may change what a name leads to. After "# TYPE up info" the family moves to
    // up_info, so a later "up" line must not follow the old resolution, and a replaced up_info
    // must not stay cached.
    ForgetSampleFamily();
    SetOrCreateCurrentMF();
    SkipBlankTab();
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    return help ? kReadingHelp : kReadingType;
  }

  State ReadingHelp() {
    ReadTokenUntilNewline(true);
    if (!ok()) return kEnd;
    mf_->set_help(token_);
    return kStartOfLine;
  }

  State ReadingType() {
    ReadTokenUntilNewline(false);
    if (!ok()) return kEnd;
    // Type names are matched in upper case, so "gauge" and "Gauge" both work, while the error
    // message quotes the text as written.
    std::string upper = token_;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    pc::MetricType type;
    if (!pc::MetricType_Parse(upper, &type)) {
      Fail(absl::StrCat("unknown metric type ", base::Quote(token_)));
      return kEnd;
    }
    mf_->set_type(type);
    // An info family is filed under its name with "_info", so "# TYPE build info" makes build_info
    // and a sample line build_info{...} finds it by exact match. The node itself is moved to the
    // new key, which keeps help and metrics without a copy.
    if (type == pc::INFO && !EndsWith(mf_->name(), "_info")) {
      auto node = families_.extract(mf_->name());
      std::string renamed = absl::StrCat(mf_->name(), "_info");
      if (auto old = families_.find(renamed); old != families_.end()) {
        // A family already under the new name is replaced, along with its metrics. Their
        // signatures go first, or a later summary or histogram line could be joined to a destroyed
        // metric.
        ForgetSignatures(old->second);
        families_.erase(old);
      }
      node.key() = renamed;
      node.mapped().set_name(renamed);
      auto res = families_.insert(std::move(node));
      mf_ = &res.position->second;
    }
    return kStartOfLine;
  }

  // The family is about to be destroyed: no signature may keep its metrics.
  void ForgetSignatures(const MetricFamily& mf) {
    for (const Metric& m : mf.metric()) {
      // The maps are keyed by signature, so entries are found by comparing addresses across the
      // whole map.
      absl::erase_if(summaries_, [&m](const auto& e) { return e.second == &m; });
      absl::erase_if(histograms_, [&m](const auto& e) { return e.second == &m; });
    }
  }

  State ReadingMetricName() {
    if (!PassRepeatedName()) {
      ReadTokenAsMetricName();
      if (!ok()) return kEnd;
      if (token_.empty()) {
        Fail("invalid metric name");
        return kEnd;
      }
      ResolveSampleFamily();
    }
    // A sample without a TYPE line before it makes its family untyped; families with a declared
    // type keep it.
    if (!mf_->has_type()) mf_->set_type(pc::UNTYPED);
    // Only the count is reset. The strings in labels_ stay allocated and are overwritten by this
    // line's labels.
    label_count_ = 0;
    metric_ = nullptr;
    // Skipped only if there is a blank: in up{a="1"} the current byte is already '{', and
    // SkipBlankTab would step over it.
    if (IsBlankOrTab(current_byte_)) {
      SkipBlankTab();
      if (!ok()) return kEnd;
    }
    return kReadingLabels;
  }

  // Sample lines mostly repeat the name of the line before, so its resolution
  // is kept until a comment line or a handover may change the families.
  void ResolveSampleFamily() {
    // Reached when PassRepeatedName could not decide, for instance because the name ran past the
    // end of the buffer. The map lookup is still saved.
    if (last_sample_mf_ != nullptr && token_ == last_sample_name_) {
      TakeLastSampleFamily();
      return;
    }
    SetOrCreateCurrentMF();
    last_sample_name_ = token_;
    last_sample_mf_ = mf_;
    last_sample_flags_ = {is_summary_count_, is_summary_sum_, is_histogram_count_,
                          is_histogram_sum_};
  }

  void ForgetSampleFamily() { last_sample_mf_ = nullptr; }

  // The indexes follow the order in which ResolveSampleFamily stores the flags.
  void TakeLastSampleFamily() {
    mf_ = last_sample_mf_;
    is_summary_count_ = last_sample_flags_[0];
    is_summary_sum_ = last_sample_flags_[1];
    is_histogram_count_ = last_sample_flags_[2];
    is_histogram_sum_ = last_sample_flags_[3];
  }

  // When the buffer holds the last sample's name, followed by a byte that
  // cannot continue a name, the name is passed over without being read into
  // the token (which is left as it was).
  bool PassRepeatedName() {
    if (last_sample_mf_ == nullptr) return false;
    size_t start = pos_ - 1;
    size_t n = last_sample_name_.size();
    // The name and one byte after it must be in the buffer, otherwise the ordinary reader takes
    // over. With "up" as the last name, "up_total" is turned down because '_' continues a name,
    // while "up{" and "up 1" pass.
    if (end_ - start <= n || std::memcmp(buf_ + start, last_sample_name_.data(), n) != 0 ||
        Is(buf_[start + n], kMetricNameCont)) {
      return false;
    }
    current_byte_ = buf_[start + n];
    pos_ = start + n + 1;
    TakeLastSampleFamily();
    return true;
  }

  State ReadingLabels() {
    pc::MetricType t = Type();
    // Clears what the line before left. Otherwise rpc 3 after rpc{quantile="0.5"} 2 would add a
    // second 0.5 quantile.
    if (t == pc::SUMMARY || t == pc::HISTOGRAM) {
      current_quantile_ = kNaN;
      current_bucket_ = kNaN;
    }
    if (current_byte_ == '{') return kStartLabelName;
    return kReadingValue;
  }

  State StartLabelName() {
    SkipBlankTab();
    if (!ok()) return kEnd;
    // This step follows both '{' and ',', so an empty set {} and a trailing comma as in {a="1",}
    // are accepted.
    if (current_byte_ == '}') {
      SkipBlankTab();
      if (!ok()) return kEnd;
      return kReadingValue;
    }
    // The list grows only when a line has more labels than any before it. The slot is taken before
    // the name is known, and it counts as used only once label_count_ is raised.
    if (label_count_ == labels_.size()) labels_.emplace_back();
    std::pair<std::string, std::string>& slot = labels_[label_count_];
    ReadTokenAsLabelName(slot.first);
    if (!ok()) return kEnd;
    std::string_view name = slot.first;
    if (name.empty()) {
      Fail(absl::StrCat("invalid label name for metric ", base::Quote(mf_->name())));
      return kEnd;
    }
    if (name == kReservedLabel) {
      Fail(absl::StrCat("label name ", base::Quote(name), " is reserved"));
      return kEnd;
    }
    pc::MetricType t = Type();
    // quantile and le are special only in a summary and a histogram respectively; in any other
    // family they are plain labels. A special label leaves label_count_ alone, so its slot is
    // reused by the next label and it stays out of the metric's labels.
    bool special = (t == pc::SUMMARY && name == kQuantileLabel) ||
                   (t == pc::HISTOGRAM && name == kBucketLabel);
    label_ = nullptr;
    if (!special) {
      label_ = &slot;
      ++label_count_;
    }
    if (IsBlankOrTab(current_byte_)) {
      SkipBlankTab();
      if (!ok()) return kEnd;
    }
    if (current_byte_ != '=') {
      Fail(absl::StrCat("expected '=' after label name, found ",
                        base::QuoteRune(static_cast<unsigned char>(current_byte_))));
      return kEnd;
    }
    if (label_ != nullptr) {
      // label_count_ already includes the new label, so the bound i + 1 compares it only with
      // those before it.
      for (size_t i = 0; i + 1 < label_count_; ++i) {
        if (labels_[i].first == label_->first) {
          Fail(absl::StrCat("duplicate label names for metric ", base::Quote(mf_->name())));
          return kEnd;
        }
      }
    }
    return kStartLabelValue;
  }

  State StartLabelValue() {
    SkipBlankTab();
    if (!ok()) return kEnd;
    if (current_byte_ != '"') {
      Fail(absl::StrCat("expected '\"' at start of label value, found ",
                        base::QuoteRune(static_cast<unsigned char>(current_byte_))));
      return kEnd;
    }
    // A quantile or le value only goes through the token.
    std::string& value = label_ != nullptr ? label_->second : token_;
    ReadTokenAsLabelValue(value);
    if (!ok()) return kEnd;
    // Checked after the escapes are resolved, on the value as it would be stored.
    if (!ValidUTF8(value)) {
      Fail(absl::StrCat("invalid label value ", base::Quote(value)));
      return kEnd;
    }
    if (label_ == nullptr && Type() == pc::SUMMARY) {
      std::optional<double> q = ParseFloat(value);
      if (!q) {
        Fail(
            absl::StrCat("expected float as value for 'quantile' label, got ", base::Quote(value)));
        return kEnd;
      }
      current_quantile_ = *q;
    } else if (label_ == nullptr) {
      std::optional<double> b = ParseFloat(value);
      if (!b) {
        Fail(absl::StrCat("expected float as value for 'le' label, got ", base::Quote(value)));
        return kEnd;
      }
      current_bucket_ = *b;
    }
    SkipBlankTab();
    if (!ok()) return kEnd;
    switch (current_byte_) {
      case ',':
        return kStartLabelName;
      case '}':
        SkipBlankTab();
        if (!ok()) return kEnd;
        return kReadingValue;
      default:
        Fail(absl::StrCat("unexpected end of label value ", base::Quote(value)));
        return kEnd;
    }
  }

  // The line's labels with "__name__" for the family's name.
  uint64_t CurrentSignature() {
    // The family's name is used, not the name on the line, and quantile and le are not among the
    // labels. So rpc{quantile="0.5"}, rpc_sum and rpc_count share one signature and meet in one
    // metric. Fnv sorts the scratch list, which leaves labels_ in the order written.
    sig_scratch_.clear();
    sig_scratch_.emplace_back(kReservedLabel, mf_->name());
    for (size_t i = 0; i < label_count_; ++i) {
      sig_scratch_.emplace_back(labels_[i].first, labels_[i].second);
    }
    return Fnv(sig_scratch_);
  }

  Metric* AddMetric() {
    // Counts metrics, not lines: a quantile or bucket line that joins an existing metric does not
    // bring BoundCheck's limit nearer.
    ++held_metrics_;
    Metric* m = mf_->add_metric();
    if (label_count_ == 0) return m;
    m->mutable_label()->Reserve(static_cast<int>(label_count_));
    for (size_t i = 0; i < label_count_; ++i) {
      pc::LabelPair* label = m->add_label();
      label->set_name(labels_[i].first);
      label->set_value(labels_[i].second);
    }
    return m;
  }

  // For summaries and histograms the first line of a series creates the metric and later lines
  // with the same signature extend it. In the other types each sample line adds a metric, even if
  // its labels repeat.
  void PlaceMetric() {
    pc::MetricType t = Type();
    if (t == pc::SUMMARY || t == pc::HISTOGRAM) {
      auto& by_sig = t == pc::SUMMARY ? summaries_ : histograms_;
      uint64_t sig = CurrentSignature();
      if (auto it = by_sig.find(sig); it != by_sig.end()) {
        metric_ = it->second;
        return;
      }
      metric_ = AddMetric();
      by_sig[sig] = metric_;
      return;
    }
    metric_ = AddMetric();
  }

  State ReadingValue() {
    // The metric is placed before the value is read, so a line with a bad value leaves a metric
    // without a value in the families returned beside the error.
    PlaceMetric();
    ReadTokenUntilWhitespace();
    if (!ok()) return kEnd;
    std::optional<double> v = ParseFloat(token_);
    if (!v) {
      Fail(absl::StrCat("expected float as value, got ", base::Quote(token_)));
      return kEnd;
    }
    double value = *v;
    switch (Type()) {
      case pc::COUNTER:
        metric_->mutable_counter()->set_value(value);
        break;
      case pc::GAUGE:
        metric_->mutable_gauge()->set_value(value);
        break;
      case pc::UNTYPED:
        metric_->mutable_untyped()->set_value(value);
        break;
      case pc::INFO:
        metric_->mutable_info()->set_value(value);
        break;
      // The flags from name resolution come first, so rpc_count and rpc_sum never add a quantile.
      // A line with neither flag nor quantile only makes sure the summary exists.
      case pc::SUMMARY: {
        pc::Summary* s = metric_->mutable_summary();
        if (is_summary_count_) {
          s->set_sample_count(ToCount(value));
        } else if (is_summary_sum_) {
          s->set_sample_sum(value);
        } else if (!std::isnan(current_quantile_)) {
          pc::Quantile* q = s->add_quantile();
          q->set_quantile(current_quantile_);
          q->set_value(value);
        }
        break;
      }
      // Buckets are kept in input order with the cumulative counts as given; nothing is sorted or
      // added up here. Counts go through ToCount because the text form may write them as floats,
      // such as 1e3.
      case pc::HISTOGRAM: {
        pc::Histogram* h = metric_->mutable_histogram();
        if (is_histogram_count_) {
          h->set_sample_count(ToCount(value));
        } else if (is_histogram_sum_) {
          h->set_sample_sum(value);
        } else if (!std::isnan(current_bucket_)) {
          pc::Bucket* b = h->add_bucket();
          b->set_upper_bound(current_bucket_);
          b->set_cumulative_count(ToCount(value));
        }
        break;
      }
      default:
        break;
    }
    // A newline right after the value ends the line. A blank or tab leads to StartTimestamp, which
    // then wants an integer.
    if (current_byte_ == '\n') return kStartOfLine;
    return kStartTimestamp;
  }

  State StartTimestamp() {
    SkipBlankTab();
    if (!ok()) return kEnd;
    ReadTokenUntilWhitespace();
    if (!ok()) return kEnd;
    absl::StatusOr<int64_t> ts = gotext::ParseInt(token_);
    if (!ts.ok()) {
      Fail(absl::StrCat("expected integer as timestamp, got ", base::Quote(token_)));
      return kEnd;
    }
    // Lines of one summary or histogram share a metric, so the last timestamp among them is the
    // one that stays.
    metric_->set_timestamp_ms(*ts);
    // Reads from the byte after the number. For "up 1 1700" the newline is current and the token
    // is empty; anything else before the newline, even a single blank, is refused.
    ReadTokenUntilNewline(false);
    if (!ok()) return kEnd;
    if (!token_.empty()) {
      Fail(absl::StrCat("spurious string after timestamp: ", base::Quote(token_)));
      return kEnd;
    }
    return kStartOfLine;
  }

  void Prune() {
    for (auto it = families_.begin(); it != families_.end();) {
      if (it->second.metric_size() == 0) {
        LogNoMetric(it->second.name());
        // The iterator is advanced before its element is erased, so it never refers to a removed
        // entry.
        families_.erase(it++);
      } else {
        ++it;
      }
    }
  }

  std::pair<Families, absl::Status> ReturnMetrics() {
    Prune();
    // kEOF still set here means that the input stopped in the middle of a line, as with "up 1" and
    // no newline. The families read so far are returned with the error.
    if (err_ == Err::kEOF) {
      status_ = ParseErrorStatus(ParseError{line_count_, "unexpected end of input stream"});
    }
    mf_ = nullptr;
    metric_ = nullptr;
    ResetSignatures();
    ForgetSampleFamily();
    reader_ = nullptr;
    absl::Status s = std::move(status_);
    status_ = absl::OkStatus();
    return {std::move(families_), std::move(s)};
  }

  // The batch settings are read through this at each check, because options are applied only after
  // the parser, and with it this object, has been built.
  TextParser& owner_;
  Families families_;
  Reader* reader_ = nullptr;
  char buf_[kBufSize];
  // Index of the next unread byte. AppendRun and PassRepeatedName find the current byte at pos_ -
  // 1.
  size_t pos_ = 0;
  size_t end_ = 0;
  Err err_ = Err::kNone;
  absl::Status status_;
  int64_t line_count_ = 0;
  int64_t held_metrics_ = 0;  // added since the last handover
  char previous_byte_ = 0;
  char current_byte_ = 0;
  std::string token_;
  MetricFamily* mf_ = nullptr;
  Metric* metric_ = nullptr;
  // The line's labels, name and value; the first label_count_ are in use.
  // They are held until the line's metric is placed, so a summary or
  // histogram line that joins an earlier metric builds nothing, and their
  // storage is reused from line to line.
  std::vector<std::pair<std::string, std::string>> labels_;
  size_t label_count_ = 0;
  // Points into labels_ from a label's name to its value; null means the label is a quantile or
  // le, whose value goes to token_.
  std::pair<std::string, std::string>* label_ = nullptr;
  // The last sample name read and its resolution (none: resolve afresh).
  std::string last_sample_name_;
  MetricFamily* last_sample_mf_ = nullptr;
  std::array<bool, 4> last_sample_flags_{};
  // Holds views into labels_ and the family's name, so its content is good only during
  // CurrentSignature; it is a member to reuse its storage.
  std::vector<std::pair<std::string_view, std::string_view>> sig_scratch_;
  absl::flat_hash_map<uint64_t, Metric*> summaries_;
  double current_quantile_ = kNaN;
  absl::flat_hash_map<uint64_t, Metric*> histograms_;
  double current_bucket_ = kNaN;
  bool is_summary_count_ = false;
  bool is_summary_sum_ = false;
  bool is_histogram_count_ = false;
  bool is_histogram_sum_ = false;
};

// The implementation keeps a reference to this object, so it is tied to the parser's address.
TextParser::TextParser() : impl_(std::make_unique<Impl>(*this)) {}
// Defined here because destroying impl_ needs the complete Impl type.
TextParser::~TextParser() = default;

std::pair<Families, absl::Status> TextParser::TextToMetricFamiliesPartial(Reader& reader) {
  return impl_->Parse(reader);
}

// Gives the families or the error, never both. Batching depends only on the settings, so on a
// parser with a callback and a positive batch size, earlier batches may have gone to the callback
// and only the last is returned.
absl::StatusOr<Families> TextParser::TextToMetricFamilies(Reader& reader) {
  auto [families, status] = impl_->Parse(reader);
  if (!status.ok()) return status;
  // A structured binding is not moved implicitly on return, so without std::move the families
  // would be copied.
  return std::move(families);
}

absl::Status TextParser::StreamingParse(Reader& reader) {
  // Checked before anything is read, so the reader is left untouched when there is nowhere to
  // deliver to.
  if (!batch_callback_) {
    return absl::FailedPreconditionError("batch callback not set on streaming parser");
  }
  auto [families, status] = impl_->Parse(reader);
  if (!status.ok()) return status;
  // The remaining families go out as a last batch, even an empty one, and this call's status is
  // the result. After a parse error they are dropped, though batches already handed over stay
  // delivered.
  return batch_callback_(std::move(families));
}

}  // namespace qv::prom
