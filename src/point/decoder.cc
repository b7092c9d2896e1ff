/*
 * Turns a request body into points. DoDecode parses the body by its encoding; for line protocol
 * LPPointSink builds and checks each point while parsing, and a parallel list of marks tells
 * Decode which points need no second check. Decode then settles each time, checks the unmarked
 * points if asked to, runs the callback and last the decoder's function. FlagDefaultTime travels
 * from the parser to Decode so that a default time, already in nanoseconds, is not scaled.
 */
#include "point/decoder.h"

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "point/checker.h"
#include "point/compact.h"
#include "point/errors.h"
#include "point/free_list.h"
#include "point/json_point.h"
#include "point/lineproto/parser.h"
#include "point/lp_scanned.h"
#include "point/point_blocks.h"

namespace qv::point {

namespace {

// The multiplier text of a precision; empty for those taken as nanoseconds.
std::string_view Unit(Precision p, int64_t t) {
  // Detection takes the first bound that t stays below: 1700000000000 is past 10^10 but under
  // 10^13, so it is milliseconds. Days and weeks end in the default branch and are taken as
  // nanoseconds.
  switch (p) {
    case Precision::kUS:
      return "u";
    case Precision::kMS:
      return "ms";
    case Precision::kS:
      return "s";
    case Precision::kM:
      return "m";
    case Precision::kH:
      return "h";
    case Precision::kDetect:
      if (t < 10'000'000'000) return "s";
      if (t < 10'000'000'000'000) return "ms";
      if (t < 10'000'000'000'000'000) return "u";
      return "";
    default:
      return "";
  }
}

int64_t DefaultTime(const Cfg& cfg) {
  return cfg.timestamp > 0 ? cfg.timestamp : absl::GetCurrentTimeNanos();
}

// Whether the texts of a scanned line need no adjusting for line protocol
// (NeedsAdjustKV): the line holds no LF, backslash or bracket, and its
// measurement starts with no blank or "#", so only a field key that starts
// with a tab or NUL would.
bool LineTexts(const lineproto::ScannedLine& scan) {
  for (const auto& f : scan.fields) {
    if (!f.key.empty() && (f.key[0] == '\t' || f.key[0] == '\0')) return false;
  }
  return true;
}

// Builds and checks each point as its line is parsed, while the line is
// still in cache; the points are kept only if the whole body parses.
class LPPointSink final : public lineproto::PointSink {
 public:
  // `lines`: about how many points are to come.
  LPPointSink(const Cfg& cfg, size_t lines, std::vector<PointRef>* out, std::vector<bool>* settled)
      : cfg_(cfg),
        chained_(PassingImplies(cfg, built_)),
        checker_(cfg),
        blocks_(lines),
        out_(out),
        settled_(settled) {
    out_->reserve(lines);
    settled_->reserve(lines);
  }

  // Points with a scan are built from it, unless extra tags are to be added.
  bool ReadsKeyWithScan() const override { return !cfg_.extra_tags.empty(); }

  // Both vectors get one entry per point kept, so that an index means the same point in each.
  // Extra tags are added to lp and not to the scan, so with them the point is built from lp.
  void Take(lineproto::Point& lp, const lineproto::ScannedLine* scan) override {
    PointRef pt;
    // The builder leaves no key twice.
    KnownList known{.keys_unique = true};
    if (scan != nullptr && cfg_.extra_tags.empty()) {
      pt = FromScannedLP(lp, *scan, store_, blocks_, /*check=*/false);
      known.line_texts = LineTexts(*scan);
    } else {
      for (const auto& t : cfg_.extra_tags) {
        // A tag written in the line wins over an extra one of the same key; an extra whose value
        // is not of the kValS kind is added as empty.
        if (lp.HasTag(t->key)) continue;
        const auto* v = std::get_if<kValS>(&t->val);
        lp.AddTag(t->key, v ? *v : std::string());
      }
      pt = FromModelsLP(lp, store_, blocks_, /*check=*/false);
    }
    if (!pt) return;
    bool settles = CheckBuilt(*pt, built_, cfg_, known, chained_);
    if (cfg_.key_sorted) pt->KVs().Sort();
    if (!settles) {
      checker_.Check(*pt);
      // One checker serves all points of the body, so its warnings are reset lest the next point
      // get them.
      checker_.ResetWarns();
      settles = checker_.Settled();
    }
    // Sorted again because the check may have renamed keys, as it does a.b to a_b when dots are
    // not allowed.
    if (cfg_.key_sorted) pt->KVs().Sort();
    if (lp.Timestamp().empty()) pt->SetFlag(FlagDefaultTime);
    out_->push_back(std::move(pt));
    settled_->push_back(settles);
  }

 private:
  const Cfg& cfg_;
  // Must stay declared before chained_, whose initializer reads it.
  const Cfg built_;
  const bool chained_;  // PassingImplies(cfg_, built_)
  Checker checker_;
  lineproto::FieldStore store_;
  PointBlocks blocks_;
  std::vector<PointRef>* out_;
  std::vector<bool>* settled_;
};

}  // namespace

DecoderOption WithDecEncoding(Encoding enc) {
  return [enc](Decoder& d) { d.enc_ = enc; };
}
DecoderOption WithDecFn(DecodeFn fn) {
  return [fn = std::move(fn)](Decoder& d) { d.fn_ = fn; };
}
DecoderOption WithDecCompactProto(bool on) {
  return [on](Decoder& d) { d.compact_proto_ = on; };
}

std::unique_ptr<Decoder> GetDecoder(const std::vector<DecoderOption>& opts) {
  auto d = FreeListOf<Decoder>().Get();
  for (const auto& o : opts) {
    if (o) o(*d);
  }
  return d;
}

// The reset drops the function, the settings and the errors, so that GetDecoder applies its
// options to a decoder in its default state.
void PutDecoder(std::unique_ptr<Decoder> d) {
  if (!d) return;
  *d = Decoder();
  FreeListOf<Decoder>().Put(std::move(d));
}

absl::StatusOr<int64_t> ScaleTime(int64_t t, Precision prec) {
  std::string_view unit = Unit(prec, t);
  // Without a unit t is returned as it is, with no range test.
  if (unit.empty()) return t;
  auto scaled = lineproto::SafeCalcTime(t, unit);
  if (!scaled.ok()) return scaled.status();
  return scaled->UnixNano();
}

absl::Status SimplifyLPError(const absl::Status& err) {
  std::string_view msg = base::ToStd(err.message());
  size_t at = msg.find(": ");
  if (at == std::string_view::npos || msg.find(": ", at + 2) != std::string_view::npos) return err;
  return absl::InvalidArgumentError(
      absl::StrFormat("lineproto parse error: %s", msg.substr(at + 2)));
}

absl::StatusOr<std::vector<PointRef>> ParseLPPoints(std::string_view body, const Cfg* cfg) {
  std::vector<bool> settled;
  return ParseLPPoints(body, cfg, &settled);
}

absl::StatusOr<std::vector<PointRef>> ParseLPPoints(std::string_view body, const Cfg* cfg,
                                                    std::vector<bool>* settled) {
  settled->clear();
  if (body.empty()) return absl::InvalidArgumentError("empty data");
  std::unique_ptr<Cfg> fresh;
  if (cfg == nullptr) {
    fresh = GetCfg();
    cfg = fresh.get();
  }
  std::vector<PointRef> out;
  absl::Status s;
  {
    // The enclosing block ends the sink before PutCfg runs, since the sink holds a reference to
    // the record.
    LPPointSink sink(*cfg, lineproto::MostPoints(body), &out, settled);
    s = lineproto::ParsePointsWithPrecision(
        body, lineproto::Time::FromUnixNanos(DefaultTime(*cfg)), "ns", sink);
  }
  if (fresh) PutCfg(std::move(fresh));
  if (!s.ok()) {
    settled->clear();
    return WrapSentinel(ErrInvalidLineProtocol(),
                        absl::StrFormat("%s. Origin data: %s", s.message(), base::Quote(body)));
  }
  return out;
}

absl::StatusOr<std::vector<PointRef>> Decoder::DoDecode(std::string_view body, const Cfg& cfg,
                                                        std::vector<bool>* settled) {
  switch (enc_) {
    case Encoding::kLineProtocol: {
      auto pts = ParseLPPoints(body, &cfg, settled);
      if (!pts.ok()) {
        // Kept in full because the returned error may be shortened.
        detailed_error_ = pts.status();
        return SimplifyLPError(pts.status());
      }
      return pts;
    }
    case Encoding::kProtobuf: {
      // Nothing is marked for protobuf bodies, so Decode checks each of their points when precheck
      // is on.
      if (compact_proto_) return UnmarshalPoints(body);
      PBPoints pbs;
      QV_RETURN_IF_ERROR(pbs.Unmarshal(body));
      std::vector<PointRef> out;
      out.reserve(pbs.arr.size());
      for (auto& rec : pbs.arr) {
        if (!rec) continue;
        auto pt = std::make_shared<Point>(std::move(rec));
        pt->SetFlag(FlagProtobuf);
        out.push_back(std::move(pt));
      }
      return out;
    }
    case Encoding::kJSON:
      return UnmarshalJSONPoints(body, cfg.precheck ? &cfg : nullptr, settled);
    default:
      return absl::InvalidArgumentError(
          absl::StrFormat("not support encode: %s", point::String(enc_)));
  }
}

absl::Status Decoder::Decode(std::string_view body, std::vector<PointRef>* pts,
                             const std::vector<Option>& opts) {
  pts->clear();
  dropped_ = 0;
  dropped_error_ = absl::OkStatus();
  std::unique_ptr<Cfg> cfg = GetCfg(opts);
  // Every return below goes through finish, which gives the record back; cfg is null after that.
  auto finish = [&cfg](absl::Status s) {
    PutCfg(std::move(cfg));
    return s;
  };
  std::vector<bool> settled;
  auto decoded = DoDecode(body, *cfg, &settled);
  if (!decoded.ok()) return finish(decoded.status());
  // Points without a mark count as unchecked: the added entries are false.
  settled.resize(decoded->size());

  const int64_t default_time = DefaultTime(*cfg);
  Checker checker(*cfg);
  std::vector<PointRef> kept;
  for (size_t i = 0; i < decoded->size(); i++) {
    PointRef& pt = (*decoded)[i];
    // Zero means no time, so a 0 written in the body also becomes the default time.
    if (pt->UnixNano() == 0) {
      pt->SetUnixNano(default_time);
    } else if (!pt->HasFlag(FlagDefaultTime)) {
      auto t = ScaleTime(pt->UnixNano(), cfg->precision);
      if (!t.ok()) {
        ++dropped_;
        dropped_error_ = t.status();
        // Nulled rather than erased so that the index still matches settled; without a callback
        // the nulls are removed after the loop.
        pt = nullptr;
        continue;
      }
      pt->SetUnixNano(*t);
    }
    pt->ClearFlag(FlagDefaultTime);
    if (cfg->precheck && !settled[i]) {
      checker.Check(*pt);
      checker.ResetWarns();
    }
    if (cfg->callback) {
      auto got = cfg->callback(pt);
      if (!got.ok()) return finish(got.status());
      // A null answer leaves the point out without an error.
      if (*got) kept.push_back(*std::move(got));
    }
  }
  if (dropped_ > 0 && !cfg->callback) std::erase(*decoded, nullptr);
  *pts = cfg->callback ? std::move(kept) : *std::move(decoded);
  // *pts is filled first, so an error of the function leaves the points with the caller.
  if (fn_) return finish(fn_(*pts));
  return finish(absl::OkStatus());
}

}  // namespace qv::point
