#include "prom/text_parser.h"

#include <unistd.h>

#include <algorithm>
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

constexpr absl::string_view kParseErrorPayload = "qv.prom.ParseError";
constexpr size_t kBufSize = 4096;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsMetricNameStart(char c) { return IsLetter(c) || c == '_' || c == ':'; }
inline bool IsMetricNameCont(char c) { return IsMetricNameStart(c) || IsDigit(c); }
inline bool IsLabelNameStart(char c) { return IsLetter(c) || c == '_'; }
inline bool IsLabelNameCont(char c) { return IsLabelNameStart(c) || IsDigit(c); }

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
  if (!(v > 0)) return 0;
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
  std::string line = absl::StrCat(when, " no metric on ", base::Quote(name), "\n");
  fwrite(line.data(), 1, line.size(), stderr);
}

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
  std::vector<std::pair<std::string_view, std::string_view>> v(labels.begin(), labels.end());
  return Fnv(v);
}

TextParserOption WithBatchCallback(int size, BatchCallback callback) {
  return [size, callback = std::move(callback)](TextParser& p) {
    p.batch_callback_ = callback;
    if (size > 0) p.batch_size_ = size;
  };
}

std::unique_ptr<TextParser> NewTextParser(std::vector<TextParserOption> options) {
  auto p = std::make_unique<TextParser>();
  for (auto& o : options) o(*p);
  return p;
}

class TextParser::Impl {
 public:
  explicit Impl(TextParser& owner) : owner_(owner) {}

  // Runs one parse; returns the families of the last batch and the error.
  std::pair<Families, absl::Status> Parse(Reader& reader) {
    Reset(reader);
    State s = kStartOfLine;
    while (s != kEnd) s = Step(s);
    return ReturnMetrics();
  }

 private:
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
    pos_ = end_ = 0;
    err_ = Err::kNone;
    status_ = absl::OkStatus();
    line_count_ = 0;
    ResetSignatures();
  }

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

  void Fail(std::string msg) {
    err_ = Err::kFailed;
    status_ = ParseErrorStatus(ParseError{line_count_, std::move(msg)});
  }

  void SkipBlankTab() {
    for (;;) {
      ReadByte();
      if (!ok() || !IsBlankOrTab(current_byte_)) return;
    }
  }

  void ReadTokenUntilWhitespace() {
    token_.clear();
    while (ok() && !IsBlankOrTab(current_byte_) && current_byte_ != '\n') {
      token_.push_back(current_byte_);
      ReadByte();
    }
  }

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
            token_.push_back(current_byte_);
        }
      }
      ReadByte();
    }
  }

  void ReadTokenAsMetricName() {
    token_.clear();
    if (!IsMetricNameStart(current_byte_)) return;
    for (;;) {
      token_.push_back(current_byte_);
      ReadByte();
      if (!ok() || !IsMetricNameCont(current_byte_)) return;
    }
  }

  void ReadTokenAsLabelName() {
    token_.clear();
    if (!IsLabelNameStart(current_byte_)) return;
    for (;;) {
      token_.push_back(current_byte_);
      ReadByte();
      if (!ok() || !IsLabelNameCont(current_byte_)) return;
    }
  }

  void ReadTokenAsLabelValue() {
    token_.clear();
    bool escaped = false;
    for (;;) {
      ReadByte();
      if (!ok()) return;
      if (escaped) {
        switch (current_byte_) {
          case '"':
          case '\\':
            token_.push_back(current_byte_);
            break;
          case 'n':
            token_.push_back('\n');
            break;
          default:
            Fail(absl::StrCat("invalid escape sequence '\\", ByteChar(current_byte_), "'"));
            return;
        }
        escaped = false;
        continue;
      }
      switch (current_byte_) {
        case '"':
          return;
        case '\n':
          Fail(absl::StrCat("label value ", base::Quote(token_), " contains unescaped new-line"));
          return;
        case '\\':
          escaped = true;
          break;
        default:
          token_.push_back(current_byte_);
      }
    }
  }

  static std::optional<double> ParseFloat(std::string_view s) {
    if (s.find_first_of("pP_") != std::string_view::npos) return std::nullopt;
    absl::StatusOr<double> v = gotext::ParseFloat(s);
    if (!v.ok()) return std::nullopt;
    return *v;
  }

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

  pc::MetricType Type() const { return mf_->type(); }

  State StartOfLine() {
    ++line_count_;
    SkipBlankTab();
    if (!ok()) {
      if (err_ == Err::kEOF) err_ = Err::kNone;
      return kEnd;
    }
    if (current_byte_ == '#') BatchCheck();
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
    if (previous_byte_ == '#') return;
    Prune();
    Families batch = std::move(families_);
    families_ = Families();
    mf_ = nullptr;
    // A failing callback does not end the parse; only the final call counts.
    (void)owner_.batch_callback_(std::move(batch));
    err_ = Err::kNone;
    line_count_ = 0;
    ResetSignatures();
  }

  State StartComment() {
    SkipBlankTab();
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    ReadTokenUntilWhitespace();
    if (!ok()) return kEnd;
    if (current_byte_ == '\n') return kStartOfLine;
    bool help = token_ == "HELP";
    if (!help && token_ != "TYPE") {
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
    if (type == pc::INFO && !EndsWith(mf_->name(), "_info")) {
      auto node = families_.extract(mf_->name());
      std::string renamed = absl::StrCat(mf_->name(), "_info");
      if (auto old = families_.find(renamed); old != families_.end()) {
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
      absl::erase_if(summaries_, [&m](const auto& e) { return e.second == &m; });
      absl::erase_if(histograms_, [&m](const auto& e) { return e.second == &m; });
    }
  }

  State ReadingMetricName() {
    ReadTokenAsMetricName();
    if (!ok()) return kEnd;
    if (token_.empty()) {
      Fail("invalid metric name");
      return kEnd;
    }
    SetOrCreateCurrentMF();
    if (!mf_->has_type()) mf_->set_type(pc::UNTYPED);
    new_metric_ = std::make_unique<Metric>();
    metric_ = new_metric_.get();
    if (IsBlankOrTab(current_byte_)) {
      SkipBlankTab();
      if (!ok()) return kEnd;
    }
    return kReadingLabels;
  }

  State ReadingLabels() {
    pc::MetricType t = Type();
    if (t == pc::SUMMARY || t == pc::HISTOGRAM) {
      current_labels_.clear();
      current_labels_.emplace_back("__name__", mf_->name());
      current_quantile_ = kNaN;
      current_bucket_ = kNaN;
    }
    if (current_byte_ == '{') return kStartLabelName;
    return kReadingValue;
  }

  State StartLabelName() {
    SkipBlankTab();
    if (!ok()) return kEnd;
    if (current_byte_ == '}') {
      SkipBlankTab();
      if (!ok()) return kEnd;
      return kReadingValue;
    }
    ReadTokenAsLabelName();
    if (!ok()) return kEnd;
    if (token_.empty()) {
      Fail(absl::StrCat("invalid label name for metric ", base::Quote(mf_->name())));
      return kEnd;
    }
    if (token_ == "__name__") {
      Fail(absl::StrCat("label name ", base::Quote(token_), " is reserved"));
      return kEnd;
    }
    label_name_ = token_;
    pc::MetricType t = Type();
    bool special =
        (t == pc::SUMMARY && token_ == "quantile") || (t == pc::HISTOGRAM && token_ == "le");
    label_ = nullptr;
    if (!special) {
      label_ = metric_->add_label();
      label_->set_name(token_);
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
      int n = metric_->label_size();
      for (int i = 0; i + 1 < n; ++i) {
        if (metric_->label(i).name() == label_->name()) {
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
    ReadTokenAsLabelValue();
    if (!ok()) return kEnd;
    if (!ValidUTF8(token_)) {
      Fail(absl::StrCat("invalid label value ", base::Quote(token_)));
      return kEnd;
    }
    if (label_ != nullptr) label_->set_value(token_);
    pc::MetricType t = Type();
    if (t == pc::SUMMARY) {
      if (label_name_ == "quantile") {
        std::optional<double> q = ParseFloat(token_);
        if (!q) {
          Fail(absl::StrCat("expected float as value for 'quantile' label, got ",
                            base::Quote(token_)));
          return kEnd;
        }
        current_quantile_ = *q;
      } else {
        current_labels_.emplace_back(label_name_, token_);
      }
    } else if (t == pc::HISTOGRAM) {
      if (label_name_ == "le") {
        std::optional<double> b = ParseFloat(token_);
        if (!b) {
          Fail(absl::StrCat("expected float as value for 'le' label, got ", base::Quote(token_)));
          return kEnd;
        }
        current_bucket_ = *b;
      } else {
        current_labels_.emplace_back(label_name_, token_);
      }
    }
    std::string value = token_;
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

  uint64_t CurrentSignature() {
    sig_scratch_.clear();
    for (const auto& [k, v] : current_labels_) sig_scratch_.emplace_back(k, v);
    return Fnv(sig_scratch_);
  }

  void PlaceMetric() {
    pc::MetricType t = Type();
    if (t == pc::SUMMARY || t == pc::HISTOGRAM) {
      auto& by_sig = t == pc::SUMMARY ? summaries_ : histograms_;
      uint64_t sig = CurrentSignature();
      if (auto it = by_sig.find(sig); it != by_sig.end()) {
        metric_ = it->second;
        new_metric_.reset();
        return;
      }
      Metric* m = new_metric_.release();
      mf_->mutable_metric()->AddAllocated(m);
      by_sig[sig] = m;
      return;
    }
    mf_->mutable_metric()->AddAllocated(new_metric_.release());
  }

  State ReadingValue() {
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
    metric_->set_timestamp_ms(*ts);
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
        families_.erase(it++);
      } else {
        ++it;
      }
    }
  }

  std::pair<Families, absl::Status> ReturnMetrics() {
    Prune();
    if (err_ == Err::kEOF) {
      status_ = ParseErrorStatus(ParseError{line_count_, "unexpected end of input stream"});
    }
    new_metric_.reset();
    mf_ = nullptr;
    metric_ = nullptr;
    ResetSignatures();
    reader_ = nullptr;
    absl::Status s = std::move(status_);
    status_ = absl::OkStatus();
    return {std::move(families_), std::move(s)};
  }

  TextParser& owner_;
  Families families_;
  Reader* reader_ = nullptr;
  char buf_[kBufSize];
  size_t pos_ = 0;
  size_t end_ = 0;
  Err err_ = Err::kNone;
  absl::Status status_;
  int64_t line_count_ = 0;
  char previous_byte_ = 0;
  char current_byte_ = 0;
  std::string token_;
  MetricFamily* mf_ = nullptr;
  std::unique_ptr<Metric> new_metric_;
  Metric* metric_ = nullptr;
  pc::LabelPair* label_ = nullptr;
  std::string label_name_;
  std::vector<std::pair<std::string, std::string>> current_labels_;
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

TextParser::TextParser() : impl_(std::make_unique<Impl>(*this)) {}
TextParser::~TextParser() = default;

std::pair<Families, absl::Status> TextParser::TextToMetricFamiliesPartial(Reader& reader) {
  return impl_->Parse(reader);
}

absl::StatusOr<Families> TextParser::TextToMetricFamilies(Reader& reader) {
  auto [families, status] = impl_->Parse(reader);
  if (!status.ok()) return status;
  return std::move(families);
}

absl::Status TextParser::StreamingParse(Reader& reader) {
  if (!batch_callback_) {
    return absl::FailedPreconditionError("batch callback not set on streaming parser");
  }
  auto [families, status] = impl_->Parse(reader);
  if (!status.ok()) return status;
  return batch_callback_(std::move(families));
}

}  // namespace qv::prom
