// The hand-written protobuf JSON mapping against libprotobuf's, over
// generated records with awkward texts, floats, enums and packed values
// (broken ones too), and over generated and damaged JSON texts: the same
// printed bytes or the same error, the same texts accepted and the same
// records read.

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "point/oracle/pbjson_libprotobuf.h"
#include "point/packed.h"
#include "point/pb_random_testutil.h"
#include "point/pbjson.h"

namespace qv::point {
namespace {

// Makes records that are hard to print or read. The shared generator rnd_ supplies an ordinary
// record, and draws from rng_ decide which parts are swapped for awkward ones. Both start from one
// seed, so a run depends only on that seed and the order of calls; adding a draw changes
// everything generated after it.
class Hostile {
 public:
  explicit Hostile(uint32_t seed) : rnd_(seed), rng_(seed) {}

  // Both ends are included, and lo must not exceed hi. Callers that index into a string therefore
  // have to rule out the empty string first.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <typename T, size_t N>
  const T& Pick(const T (&v)[N]) {
    // Returns a reference into the array. With a braced list, as in Damage, the array lives only
    // to the end of the full expression, so the result has to be used or copied there.
    return v[Int(0, N - 1)];
  }

  std::string Text() {
    // The NUL piece needs its explicit length, because a plain literal would end at the NUL and
    // give an empty piece.
    static const std::string_view kPieces[] = {
        "a",
        "Z",
        " ",
        "<",
        ">",
        "&",
        "'",
        "\"",
        "\\",
        "/",
        "\b",
        "\f",
        "\n",
        "\r",
        "\t",
        "\x01",
        "\x1f",
        "\x7f",
        std::string_view("\0", 1),
        "\xc3\xa9",
        "\xc2\x80",
        "\xc2\x9f",
        "\xc2\xa0",
        "\xc2\xad",
        "\xd8\x80",
        "\xdb\x9d",
        "\xe2\x80\x8b",
        "\xe2\x80\xa8",
        "\xe2\x80\xae",
        "\xe2\x81\xa0",
        "\xef\xbb\xbf",
        "\xef\xbf\xb9",
        "\xef\xbf\xbd",
        "\xf0\x9f\x98\x80",
        "\xf3\xa0\x80\x81",
        "\xf3\xa0\x81\xbf",
        "\x80",
        "\x9f",
        "\xa0",
        "\xbf",
        "\xc3",
        "\xe2\x80",
        "\xf0\x9f\x98",
        "\xf8",
        "\xff",
        "\xc0\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe0\x80\x80",
    };
    std::string s;
    // Pieces are joined without a separator, so neighbours can combine: "\xc3" followed by "\xa0"
    // forms one valid character, while "\xc3" followed by "a" stays broken. Zero pieces give the
    // empty text.
    for (int i = Int(0, 6); i > 0; i--) s += Pick(kPieces);
    return s;
  }

  double Float() {
    // Covers signed zero, the extremes, the non-finite values and magnitudes where printers switch
    // to exponents. 9007199254740993 is 2^53 + 1, which a double cannot hold; it is stored as
    // 9007199254740992.
    static const double kFloats[] = {
        0.0,
        -0.0,
        1.0,
        0.1,
        1.0 / 3,
        -2.5,
        1e21,
        1e-7,
        123456789012345678.0,
        1e15,
        1e16,
        1e17,
        0.000001,
        5e-324,
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        9007199254740993.0,
        100.0,
        1e100,
    };
    // One draw in three is an ordinary number; the others come from the table.
    if (Int(0, 2) == 0) return std::uniform_real_distribution<double>(-1e9, 1e9)(rng_);
    return Pick(kFloats);
  }

  BasicTypes Basic() {
    BasicTypes b = rnd_.Basic();
    // The kind chosen by rnd_ is kept and only the content is replaced, so the mix of kinds stays
    // as rnd_ makes it.
    if (b.x.index() == kValF) b.x = Float();
    if (b.x.index() == kValS) b.x.emplace<kValS>(Text());
    return b;
  }

  std::string TypeUrl() {
    static const char* const kTypes[] = {
        "type.googleapis.com/point.Array",
        "type.googleapis.com/point.Map",
        "type.googleapis.com/point.BasicTypes",
        "type.googleapis.com/point.Field",
        "type.googleapis.com/point.PBPoint",
        "type.googleapis.com/google.protobuf.Any",
        "type.googleapis.com/point.Map.MapEntry",
        "type.googleapis.com/point.Warn",
        "type.googleapis.com/point.Nope",
        "example.com/point.Array",
        "point.Array",
        "",
        "type.googleapis.com/",
        "type.googleapis.com/point.MetricType",
    };
    return Pick(kTypes);
  }

  // Encoded bytes of a message of the named type (random when unknown).
  std::string Payload(const std::string& type_url, int depth) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    // "example.com/point.Array" and "point.Array" both get real Array bytes, which leaves the URL
    // as the only thing wrong with them.
    const std::string name = type_url.substr(type_url.rfind('/') + 1);
    if (name == "point.Array") {
      Array a;
      for (int i = Int(0, 3); i > 0; i--) a.arr.push_back(Basic());
      return a.Marshal();
    }
    if (name == "point.Map") {
      Map m;
      for (int i = Int(0, 3); i > 0; i--) {
        // One entry in five has a key but no value. Equal keys, such as two empty texts, fall into
        // one entry, so the map may end up smaller than the number drawn.
        if (Int(0, 4) == 0) {
          m.map[Text()] = std::nullopt;
        } else {
          m.map[Text()] = Basic();
        }
      }
      return m.Marshal();
    }
    if (name == "point.BasicTypes") return Basic().Marshal();
    if (name == "point.Field") return Field(depth + 1)->Marshal();
    if (name == "point.PBPoint") return Point(depth + 1)->Marshal();
    if (name == "point.Warn") return Warn{{}, Text(), Text()}.Marshal();
    // Bounds chains of Any within Any: starting at depth 0, packing goes on at depths 1, 2 and 3,
    // and at 3 the value is filled with random bytes instead.
    if (name == "google.protobuf.Any" && depth < 3) return PackedAny(depth + 1)->Marshal();
    return rnd_.Bytes();
  }

  // Breaks bytes now and then: cut short, a byte changed, bytes added.
  std::string Damage(std::string b) {
    // Cases 0 to 3 do harm and the other six leave the bytes alone. As PackedAny calls this one
    // time in three, about 13 in 100 values pass through a damaging case.
    switch (Int(0, 9)) {
      case 0:
        // An empty string has no valid range to draw from, as size() - 1 would become -1 as an
        // int. The cut removes at least one byte.
        if (!b.empty()) b.resize(Int(0, b.size() - 1));
        break;
      case 1:
        if (!b.empty()) b[Int(0, b.size() - 1)] = static_cast<char>(Int(0, 255));
        break;
      case 2:
        // The upper end is size() itself, so bytes can also go at the very end, or into an empty
        // string.
        b.insert(Int(0, b.size()), rnd_.Bytes(4));
        break;
      case 3:
        // Tails holding a zero byte carry an explicit length. The literal ending in "ab" is split
        // because a and b are hex digits and would be read as part of the escape before them.
        b += Pick({std::string("\x78\x01"), std::string("\x3a\x00", 2), std::string("\x08"),
                   std::string("\x0b\x0c"), std::string("\x00", 1), std::string("\x0e"),
                   std::string("\x12\x05"
                               "ab"),
                   std::string("\x09\x01\x02")});
        break;
      default:
        break;
    }
    return b;
  }

  AnyRef PackedAny(int depth) {
    auto any = std::make_shared<Any>();
    // A third of the draws take a URL from the whole table; the rest divide evenly between Array
    // and Map, the types whose contents vary most here.
    any->type_url = Int(0, 2) == 0 ? TypeUrl()
                    : Int(0, 1)    ? "type.googleapis.com/point.Array"
                                   : "type.googleapis.com/point.Map";
    // The value is made to fit the URL first and spoiled afterwards, so a mismatch comes from the
    // steps below or from a URL that Payload does not know.
    any->value = Payload(any->type_url, depth);
    if (Int(0, 2) == 0) any->value = Damage(any->value);
    if (Int(0, 9) == 0) any->value.clear();
    if (Int(0, 9) == 0) any->unknown = std::string("\x18\x05", 2);
    return any;
  }

  FieldRef Field(int depth) {
    FieldRef f = rnd_.NewField();
    if (Int(0, 1)) f->key = Text();
    if (f->Kind() == kValF) f->val = Float();
    if (f->Kind() == kValS) f->val.emplace<kValS>(Text());
    // A packed value from rnd_ is always replaced by one of ours, and one in six of the other
    // kinds becomes packed too. This comes after the float and text steps, which look at the
    // original kind.
    if (f->Kind() == kValA || Int(0, 5) == 0) f->val = PackedAny(depth);
    // Sets raw numbers, negative and very large ones among them, to see how an enum value is
    // printed when it comes from a number instead of a name.
    if (Int(0, 4) == 0) f->type = static_cast<MetricType>(Pick({-1, 4, 1000000, INT32_MIN}));
    if (Int(0, 3) == 0) f->unit = Text();
    return f;
  }

  PBPointRef Point(int depth = 0) {
    PBPointRef p = rnd_.Point();
    if (Int(0, 1)) p->name = Text();
    for (FieldRef& f : p->fields.vec()) {
      if (Int(0, 1)) f = Field(depth);
    }
    // Added after the loop, which would otherwise overwrite half of these null entries with real
    // fields. Code that walks the fields, as AnyBytes does, has to allow for null.
    if (Int(0, 4) == 0) p->fields.push_back(nullptr);
    for (Warn& w : p->warns) w.msg = Text();
    return p;
  }

  std::mt19937& rng() { return rng_; }

 private:
  testutil::RandomPB rnd_;
  std::mt19937 rng_;
};

// The generators' seeds; --gtest_random_seed (with --gtest_shuffle and
// --gtest_repeat, a new one each round) explores further.
uint32_t Seed(uint32_t base) {
  // The factor keeps rounds apart: with random seed 3, bases 11 and 14 give 311 and 314, and bases
  // below 100 cannot run into those of another round.
  return base + static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()) * 100;
}

// Dumps the packed values in hex for failure messages, since the record's trouble often lies in
// bytes that do not print. A value of 0a ff appears as "0a ff | ".
std::string AnyBytes(const PBPoint& pt) {
  std::string out;
  for (const FieldRef& f : pt.fields) {
    if (f == nullptr || f->Kind() != kValA || std::get<kValA>(f->val) == nullptr) continue;
    for (unsigned char c : std::get<kValA>(f->val)->value) out += absl::StrFormat("%02x ", c);
    out += "| ";
  }
  return out;
}

// Folds success and failure into one string, so that a single comparison covers both. Error code
// and message must then match exactly, not just the fact of failing.
std::string Outcome(const absl::StatusOr<std::string>& r) {
  return r.ok() ? *r : "error: " + r.status().ToString();
}

// libprotobuf warns on the log about every print it breaks off.
const bool kQuiet = [] {
  // Runs while the globals are initialized, before any test starts; the constant exists only to
  // trigger the call.
  google::protobuf::SetLogHandler(nullptr);
  return true;
}();

TEST(PBJsonDiff, PrintsAsLibprotobufPrints) {
  Hostile gen(Seed(11));
  for (int i = 0; i < 4000; i++) {
    PBPointRef pt = gen.Point();
    // Every third record is printed in the indented form, so both layouts meet the same kinds of
    // awkward content.
    const bool pretty = i % 3 == 0;
    const std::string want = Outcome(oracle::LibprotobufPointToJson(*pt, pretty));
    const std::string got = Outcome(PBPointToJson(*pt, pretty));
    ASSERT_EQ(got, want) << "record " << i << ": " << AnyBytes(*pt);
  }
}

// Texts read by both mappings: the same verdict, and on success the same
// record (compared as bytes, where NaN equals NaN). Collects the texts read
// differently, a few at most.
class SameReading {
 public:
  // The verdict falls when the object leaves the test's scope, so one bad text does not hide the
  // later ones. It has to be EXPECT, because ASSERT returns from the function and cannot be used
  // in a destructor.
  ~SameReading() {
    EXPECT_EQ(differences_, 0) << "texts read differently, the first of them:\n" << report_;
  }

  void Check(const std::string& text) {
    PBPoint ours, theirs;
    const absl::Status got = PBPointFromJson(text, &ours);
    const absl::Status want = oracle::LibprotobufPointFromJson(text, &theirs);
    // Two refusals count as agreement whatever their messages say, unlike in the printing test.
    // The bytes are compared only after both reads succeeded.
    if (got.ok() == want.ok() && (!got.ok() || ours.Marshal() == theirs.Marshal())) return;
    // Counting goes on past the limit while the report stops: 40 differences give a count of 40
    // and the first 12 texts.
    if (++differences_ > 12) return;
    report_ += text + "\n  ours: " + got.ToString() + "\n  theirs: " + want.ToString() + "\n";
    if (got.ok() && want.ok())
      report_ += "  ours " + ours.String() + "\n  theirs " + theirs.String() + "\n";
  }

 private:
  int differences_ = 0;
  std::string report_;
};

TEST(PBJsonDiff, ReadsPrintedRecordsAsLibprotobufReads) {
  SameReading same;
  Hostile gen(Seed(12));
  for (int i = 0; i < 1500; i++) {
    auto text = oracle::LibprotobufPointToJson(*gen.Point(), i % 2 == 0);
    // A record that libprotobuf refuses to print, for instance over a broken packed value, yields
    // no text to read back.
    if (!text.ok()) continue;
    same.Check(*text);
  }
}

TEST(PBJsonDiff, ReadsDamagedTextsAsLibprotobufReads) {
  SameReading same;
  Hostile gen(Seed(13));
  // Single tokens break or shift the structure, while the whole "@type" member can land inside an
  // object and change how its neighbours are read.
  static const char* const kInserts[] = {
      "\"",  "'",       ",", ":",    "{",
      "}",   "[",       "]", " ",    "null",
      "0",   "-",       ".", "e",    "\\",
      "\\u", "\\ud800", "x", "\xff", "\"@type\":\"type.googleapis.com/point.Array\",",
      "//",
  };
  for (int i = 0; i < 6000; i++) {
    auto printed = oracle::LibprotobufPointToJson(*gen.Point(), i % 4 == 0);
    if (!printed.ok()) continue;
    std::string text = *printed;
    // Each edit works on the result of the one before. The emptiness test guards the index draw
    // below, since an earlier cut at position 0 leaves nothing.
    for (int k = gen.Int(1, 3); k > 0 && !text.empty(); k--) {
      const size_t at = gen.Int(0, text.size() - 1);
      switch (gen.Int(0, 3)) {
        case 0:
          // erase stops at the end of the text, so a count reaching beyond it is harmless. It
          // works on bytes and may split a multi-byte character.
          text.erase(at, gen.Int(1, 4));
          break;
        case 1:
          text.insert(at, gen.Pick(kInserts));
          break;
        case 2:
          text[at] = static_cast<char>(gen.Int(0x20, 0x7e));
          break;
        default:
          text.resize(at);
          break;
      }
    }
    // An edit may leave the text valid, for example by changing a letter inside a name; then both
    // readers must also agree on the record.
    same.Check(text);
  }
}

// Objects built member by member from a pool of names and value texts, for
// the rules of each value kind.
TEST(PBJsonDiff, ReadsGeneratedMembersAsLibprotobufReads) {
  SameReading same;
  Hostile gen(Seed(14));
  // Includes both accepted spellings of is_tag and near misses in letter case, to compare how
  // strictly the two readers match names.
  static const char* const kFieldNames[] = {
      "key",   "i",    "u",    "f",           "b",   "d",     "s",   "a",     "is_tag",
      "isTag", "type", "unit", "description", "Key", "IsTag", "val", "@type",
  };
  static const char* const kPointNames[] = {"name", "time", "warns", "debugs", "fields", "Time"};
  // Raw JSON fragments, inserted as they stand: 1 is a number and "\"1\"" a string. Many sit on
  // either side of a limit, such as 18446744073709551615, the largest unsigned 64-bit value, and
  // the number after it.
  static const char* const kValues[] = {
      "\"1\"",
      "1",
      "-1",
      "0",
      "-0",
      "1.0",
      "1e3",
      "1E+2",
      "1.5",
      "-1.5e1",
      "01",
      "-01",
      "00",
      "\"01\"",
      "\"+5\"",
      "\" 5\"",
      "\"5 \"",
      "\"\\t5\"",
      "\"-0\"",
      "\"\"",
      "\"1e3\"",
      "\"0x10\"",
      "0x10",
      "1e400",
      "-1e400",
      "\"1e400\"",
      "\"abc\"",
      "\"QUJD\"",
      "\"QUJ\"",
      "\"QU\"",
      "\"QUI=\"",
      "\"QQ==\"",
      "\"QQ=\"",
      "\"Q\"",
      "\"QUJD\\nRA==\"",
      "\"-_-_\"",
      "\"+/+/\"",
      "\"QU.\"",
      "\"Q Q==\"",
      "true",
      "false",
      "\"true\"",
      "\"yes\"",
      "\"N\"",
      "\"TRUE\"",
      "\"1 \"",
      "null",
      "{}",
      "[]",
      "[null]",
      "\"GAUGE\"",
      "\"gauge\"",
      "\"3\"",
      "\"4\"",
      "3",
      "4",
      "3.0",
      "-3",
      "2147483648",
      "-2147483649",
      "\"2147483648\"",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "9223372036854775807",
      "9223372036854775808",
      "\"18446744073709551615\"",
      "\"-9223372036854775808\"",
      "\"9223372036854775808\"",
      "\"NaN\"",
      "\"Infinity\"",
      "\"-Infinity\"",
      "\"inf\"",
      "\"nan\"",
      "\"1.5\"",
      "\" 1.5\"",
      "\"1.5 \"",
      "\"0x1p3\"",
      "9007199254740993",
      "1.0e19",
      "1e19",
      "-1e19",
      "1.8446744073709552e19",
      "'single'",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\\udc00\"",
      "\"\\ud800x\"",
      "\"\\a\\v\\'\"",
      "tru",
      "nul",
      "{\"@type\":\"type.googleapis.com/point.Array\"}",
      "{\"@type\":\"type.googleapis.com/point.Array\",\"arr\":[{\"i\":\"1\"},{\"s\":\"x\"}]}",
      "{\"arr\":[{\"f\":1.5}],\"@type\":\"type.googleapis.com/point.Array\"}",
      "{\"@type\":\"type.googleapis.com/point.Map\",\"map\":{\"k\":{\"b\":true},\"\":null}}",
      "{\"@type\":\"type.googleapis.com/point.Map\",\"map\":{\"k\":{},\"k\":{}}}",
      "{\"@type\":\"type.googleapis.com/point.Map\",\"map\":[{\"key\":\"k\"}]}",
      "{\"@type\":\"type.googleapis.com/point.BasicTypes\",\"i\":\"0\",\"u\":\"1\"}",
      "{\"@type\":\"type.googleapis.com/point.BasicTypes\",\"i\":null,\"u\":\"1\"}",
      "{\"@type\":\"type.googleapis.com/point.Field\",\"key\":\"\",\"i\":0,\"isTag\":false}",
      "{\"@type\":\"type.googleapis.com/point.Nope\"}",
      "{\"@type\":\"\"}",
      "{\"@type\":1}",
      "{\"@type\":\"type.googleapis.com/point.Array\",\"@type\":\"x\"}",
      "{\"@type\":\"type.googleapis.com/google.protobuf.Any\",\"value\":"
      "{\"@type\":\"type.googleapis.com/point.Array\",\"arr\":[]}}",
      "{\"@type\":\"type.googleapis.com/google.protobuf.Any\",\"arr\":[]}",
      "{\"arr\":[]}",
      "{\"typeUrl\":\"x\"}",
      "[{}]",
      "[{},null,{}]",
      "[1]",
      "[[]]",
      "[{},]",
      "[[{}]]",
      "[[{\"key\":\"k\"}],{\"key\":\"l\"}]",
      "[,]",
      "[null,]",
      "{\"key\":\"k\",}",
      "{\"type\":\"w\",\"message\":\"m\"}",
      "{\"msg\":\"m\"}",
      "{\"info\":\"i\"}",
      "{\"key\":\"k\",\"s\":\"v\"}",
  };
  for (int i = 0; i < 20000; i++) {
    std::string field = "{";
    // Names are drawn independently, so a member may appear twice, or several value kinds may meet
    // in one object, as in {"i":1,"u":-0}.
    for (int k = gen.Int(0, 3); k > 0; k--) {
      // A length above 1 means that something already follows the opening brace, so a comma is
      // due.
      if (field.size() > 1) field += ',';
      field += std::string("\"") + gen.Pick(kFieldNames) + "\":" + gen.Pick(kValues);
    }
    field += '}';
    std::string text = "{";
    for (int k = gen.Int(0, 2); k > 0; k--) {
      if (text.size() > 1) text += ',';
      text += std::string("\"") + gen.Pick(kPointNames) + "\":" + gen.Pick(kValues);
    }
    // Three texts in four get the generated field. The loop above may have added a "fields" member
    // already, which makes a repeated array another case under test.
    if (gen.Int(0, 3) > 0)
      text += std::string(text.size() > 1 ? "," : "") + "\"fields\":[" + field + "]";
    text += '}';
    same.Check(text);
  }
}

// The whole text: blanks, what may stand around the object, odd forms.
TEST(PBJsonDiff, ReadsOddDocumentsAsLibprotobufReads) {
  SameReading same;
  // These are C strings, so an entry cannot contain a NUL byte: the text passed to Check would end
  // there.
  static const char* const kTexts[] = {
      "",
      " ",
      "{}",
      " {} ",
      "{} {}",
      "{}x",
      "{},",
      "null",
      "[]",
      "\"x\"",
      "1",
      "{\"name\":\"a\"}\n",
      "{name:\"a\"}",
      "{'name':'a'}",
      "{\"name\":\"a\",}",
      "{,}",
      "{\"name\" : \"a\" }",
      "{\"name\":\"a\"",
      "{\"name\":\"a\"]",
      "{\"name\":\"a\u0001\"}",
      "{\"name\":\"a\tb\"}",
      "{\"fields\":null}",
      "{\"fields\":[null]}",
      "{\"fields\":{}}",
      "{\"fields\":{\"key\":\"k\"}}",
      "{\"warns\":{\"type\":\"t\"}}",
      "{\"name\":null,\"name\":\"b\"}",
      "{\"name\":\"a\",\"name\":\"b\"}",
      "{\"time\":\"1\",\"time\":2}",
      "{\"fields\":[{\"i\":1,\"u\":2}]}",
      "{\"fields\":[{\"i\":1,\"i\":2}]}",
      "{\"fields\":[{\"i\":null,\"u\":2}]}",
      "{\"fields\":[{\"key\":\"k\"}],\"fields\":[{\"key\":\"l\"}]}",
      "\xef\xbb\xbf{}",
      "{\"name\":\"\xff\"}",
      "{\"name\":\"\xc3\xa9\"}",
      "{\"name\":\"\xed\xa0\x80\"}",
      "{\"name\":\"\xf4\x90\x80\x80\"}",
      "{\"name\":\"\xc0\xaf\"}",
      "{\"na\\u006de\":\"a\"}",
      "{\"$x\":1}",
      "{\"_x\":1}",
      "{\"debugs\":[{\"info\":\"i\"},{}]}",
      "\t{\r\n}\f",
      "\v{}",
      "{\"name\":\"a\"}garbage",
      "{\"name\":\"a\"}}",
      "{\"time\":-}",
      "{\"time\":1-2}",
      "{\"time\":+1}",
      "{\"time\":.5}",
      "{\"time\":1.}",
      "{\"time\":-0.0}",
      "{\"time\":1e}",
  };
  for (const char* t : kTexts) same.Check(t);
  // Nests 120 packed values to compare how the readers treat deep input. The closing braces must
  // match the loop count; the final "}]}" ends the field, the array and the point.
  std::string deep = "{\"fields\":[{\"a\":";
  for (int i = 0; i < 120; i++) {
    deep += "{\"@type\":\"type.googleapis.com/google.protobuf.Any\",\"value\":";
  }
  same.Check(deep + "{}" + std::string(120, '}') + "}]}");
}

}  // namespace
}  // namespace qv::point
