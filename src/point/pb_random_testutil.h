/*
 * Builds random records bottom up from a single seeded generator. Point assembles fields from
 * NewField, which takes its value from FillScalar or PackedAny. Every draw advances the same
 * generator, so adding or reordering draws changes all records that follow for a given seed.
 */
#pragma once
// Random point records for property and differential tests. Strings are
// printable ASCII so that strict (UTF-8 checking) readers accept them; the
// generated records never hold absent D/A values or NaN, so they survive an
// encode/decode round trip unchanged.

#include <random>
#include <string>

#include "point/pb.h"

namespace qv::point::testutil {

class RandomPB {
 public:
  explicit RandomPB(uint32_t seed) : rng_(seed) {}

  std::string Str(int max_len = 12) {
    std::string s(Int(0, max_len), ' ');
    for (auto& c : s) c = static_cast<char>(Int(0x20, 0x7e));
    return s;
  }
  std::string Bytes(int max_len = 12) {
    std::string s(Int(0, max_len), '\0');
    for (auto& c : s) c = static_cast<char>(Int(0, 255));
    return s;
  }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  uint64_t U64() {
    uint64_t v = rng_();
    return v >> Int(0, 63);
  }

  // Serves both the field variant and the BasicTypes variant, whose scalar alternatives share the
  // same indexes. Kind 0 matches no case and leaves *v alone, which is how NewField yields fields
  // without a value.
  template <typename V>
  void FillScalar(V* v, int kind) {
    switch (kind) {
      case kValI:
        *v = static_cast<int64_t>(U64()) * (Int(0, 1) ? -1 : 1);
        break;
      case kValU:
        *v = U64();
        break;
      case kValF:
        *v = std::uniform_real_distribution<double>(-1e9, 1e9)(rng_);
        break;
      case kValB:
        *v = Int(0, 1) == 1;
        break;
      case kValD:
        // Naming the alternative is needed because a plain string assignment to a field value
        // would select S.
        v->template emplace<kValD>(Bytes());
        break;
      case kValS:
        v->template emplace<kValS>(Str());
        break;
      default:
        break;
    }
  }

  BasicTypes Basic() {
    BasicTypes b;
    // Starts at 1 so that an element always holds a value.
    FillScalar(&b.x, Int(1, 6));
    return b;
  }

  AnyRef PackedAny() {
    auto any = std::make_shared<Any>();
    if (Int(0, 1)) {
      Array a;
      for (int i = Int(0, 4); i > 0; i--) a.arr.push_back(Basic());
      any->type_url = "type.googleapis.com/point.Array";
      any->value = a.Marshal();
    } else {
      Map m;
      // Short random keys can repeat, so the map may end up with fewer entries than were drawn.
      for (int i = Int(0, 4); i > 0; i--) m.map[Str(4)] = Basic();
      any->type_url = "type.googleapis.com/point.Map";
      any->value = m.Marshal();
    }
    return any;
  }

  FieldRef NewField() {
    auto f = std::make_shared<Field>();
    f->key = Str();
    int kind = Int(0, 7);
    if (kind == kValA) {
      f->val = PackedAny();
    } else {
      FillScalar(&f->val, kind);
    }
    f->is_tag = Int(0, 1) == 1;
    // Set in about one field of three; negative values exercise the ten-byte varint.
    if (Int(0, 2) == 0) f->type = static_cast<MetricType>(Int(-3, 45));
    if (Int(0, 2) == 0) f->unit = Str(4);
    if (Int(0, 2) == 0) f->description = Str();
    return f;
  }

  PBPointRef Point() {
    auto p = std::make_shared<PBPoint>();
    p->name = Str();
    for (int i = Int(0, 6); i > 0; i--) p->fields.push_back(NewField());
    // A quarter of the points have time zero, which the encoding omits; about a fifth of the rest
    // are negative.
    p->time = Int(0, 3) == 0 ? 0 : static_cast<int64_t>(U64()) * (Int(0, 4) ? 1 : -1);
    // The leading empty braces initialise the Message base of the aggregate.
    for (int i = Int(0, 2); i > 0; i--) p->warns.push_back(Warn{{}, Str(), Str()});
    for (int i = Int(0, 1); i > 0; i--) p->debugs.push_back(Debug{{}, Str()});
    return p;
  }

  PBPoints Points(int max = 5) {
    PBPoints ps;
    for (int i = Int(0, max); i > 0; i--) ps.arr.push_back(Point());
    return ps;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace qv::point::testutil
