/*
 * Checks the remote-write decoder by building protobuf bytes by hand and comparing what a
 * WriteRequest holds after Unmarshal, or the error text it gives. Fixed cases cover shapes and
 * errors one by one. Two randomized tests then use Label::Unmarshal and Sample::Unmarshal on a
 * lone message as the reference for the same message inside a series, where the shortcuts for
 * usual shapes may read it instead. Records are reused on purpose in several tests, because slots
 * left by an earlier body are cleared or overwritten only when they are taken again.
 */
#include "prom/remote_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "prom/remote_write_testing.h"

namespace qv::prom {
namespace {

using ::qv::prom::testing::Bytes;
using ::qv::prom::testing::EncodeWriteRequest;
using ::qv::prom::testing::Fixed64;
using ::qv::prom::testing::Key;
using ::qv::prom::testing::Varint;

// Series as "name=value,...|value@ts,...;".
std::string DumpRequest(const WriteRequest& wr) {
  std::string out;
  for (const TimeSeries& ts : wr.Timeseries()) {
    // Empty before the first item and a comma after it, so a series with no labels and no samples
    // still prints as "|;" and stays countable in the dump.
    const char* sep = "";
    for (const Label& l : wr.Labels(ts)) {
      absl::StrAppend(&out, sep, base::ToAbsl(l.Name), "=", base::ToAbsl(l.Value));
      sep = ",";
    }
    out += "|";
    sep = "";
    for (const Sample& s : wr.Samples(ts)) {
      absl::StrAppend(&out, sep, s.Value, "@", s.Timestamp);
      sep = ",";
    }
    out += ";";
  }
  return out;
}

// Writes both fields even when a text is empty, name first. With texts below 128 bytes this is the
// shape UsualLabel accepts; a longer one needs a two-byte length and falls to Label::Unmarshal.
std::string LabelMsg(const std::string& n, const std::string& v) {
  return Bytes(1, n) + Bytes(2, v);
}
// A negative time is cast to its two's complement, so -1 becomes a varint of ten bytes. That is
// one more than UsualSample takes, which sends such samples through Sample::Unmarshal.
std::string SampleMsg(double v, int64_t t) {
  return Fixed64(1, v) + Key(2, 0) + Varint(static_cast<uint64_t>(t));
}
// Field 1 of the request, length included, so errors inside `inner` are met by
// TimeSeries::Unmarshal and not by the request's own loop.
std::string Series(const std::string& inner) { return Bytes(1, inner); }

// One of every skippable wire type 0..5 under field 9 (a group with a nested
// group and a field inside).
std::string Unknowns() {
  // Field 9 is unknown to all four messages, so this run can stand at any level. In the group,
  // SkipField's depth goes 1 at Key(9, 3), 2 at Key(11, 3), 1 at Key(11, 4) and 0 at Key(9, 4),
  // where the skip ends; the fields between are passed without ending it.
  return Key(9, 0) + Varint(300) + Key(9, 1) + std::string(8, 'x') + Bytes(9, "abc") + Key(9, 3) +
         Key(10, 0) + Varint(1) + Key(11, 3) + Key(12, 5) + "abcd" + Key(11, 4) + Key(9, 4) +
         Key(9, 5) + "wxyz";
}

// One body with its expected outcome; `fails` decides whether `want` is compared with the error
// text or with DumpRequest's output.
struct DecodeCase {
  const char* name;
  std::string body;
  std::string want;  // the dump, or the error text
  bool fails = false;
};

// Each case decodes into its own record, so no case depends on the order of the table.
TEST(RemoteWriteDecode, Table) {
  const std::string up = Bytes(1, LabelMsg("__name__", "up")) + Bytes(1, LabelMsg("job", "a")) +
                         Bytes(2, SampleMsg(1.0, 1700000000123));
  // Some expectations come from arithmetic on the bytes. The length "\x81\x00" is 1 + (0 << 7) =
  // 1, while "\x80\x01" is 0 + (1 << 7) = 128, more than the three bytes that follow. In the
  // eleven-byte varint the shift reaches 70 after ten bytes, which overflows before the last byte
  // is read. For the negative field number, 0xffffffff << 3 is 34359738360, printed whole as the
  // wire type, and shifting it back and narrowing to 32 bits gives -1.
  const DecodeCase cases[] = {
      {"empty body", "", ""},
      {"one series", Series(up), "__name__=up,job=a|1@1700000000123;"},
      {"zero value and empty label value left out of the wire",
       Series(Bytes(1, Bytes(1, "k")) + Bytes(2, Key(2, 0) + Varint(5))), "k=|0@5;"},
      {"negative timestamp", Series(Bytes(2, SampleMsg(2.5, -1))), "|2.5@-1;"},
      {"value before name", Series(Bytes(1, Bytes(2, "v") + Bytes(1, "n"))), "n=v|;"},
      {"later single field wins",
       Series(Bytes(1, LabelMsg("a", "1") + Bytes(1, "b") + Bytes(2, "2")) +
              Bytes(2, SampleMsg(1, 1) + SampleMsg(3, 4))),
       "b=2|3@4;"},
      {"unknown fields everywhere",
       Unknowns() + Series(Unknowns() + Bytes(1, Unknowns() + LabelMsg("n", "v") + Unknowns()) +
                           Bytes(2, Unknowns() + SampleMsg(7, 8) + Unknowns())) +
           Unknowns(),
       "n=v|7@8;"},
      {"two series keep their own runs",
       Series(Bytes(1, LabelMsg("a", "1")) + Bytes(2, SampleMsg(1, 1))) +
           Series(Bytes(1, LabelMsg("b", "2")) + Bytes(1, LabelMsg("c", "3")) +
                  Bytes(2, SampleMsg(2, 2)) + Bytes(2, SampleMsg(3, 3))),
       "a=1|1@1;b=2,c=3|2@2,3@3;"},
      // Lengths of one, two and three bytes, and one written longer than it
      // needs to be.
      {"label texts of 127, 128 and 16384 bytes",
       Series(Bytes(1, LabelMsg(std::string(127, 'a'), std::string(128, 'b'))) +
              Bytes(1, LabelMsg("c", std::string(16384, 'd')))),
       std::string(127, 'a') + "=" + std::string(128, 'b') + ",c=" + std::string(16384, 'd') +
           "|;"},
      {"label length in two bytes for one",
       Series(Bytes(1, Key(1, 2) + std::string("\x81\x00", 2) + "n")), "n=|;"},
      // Errors.
      {"two-byte length past the end", Series(Bytes(1, Key(2, 2) + "\x80\x01" + "abc")),
       "unexpected EOF", true},
      {"two-byte series length past the end", Key(1, 2) + "\xff\x7f" + "abc", "unexpected EOF",
       true},
      {"label length ending with the body", Series(Bytes(1, Key(1, 2) + "\x85")), "unexpected EOF",
       true},
      {"labels with wire type 0", Series(Key(1, 0) + Varint(1)),
       "proto: wrong wireType = 0 for field Labels", true},
      {"samples with wire type 5", Series(Key(2, 5) + "abcd"),
       "proto: wrong wireType = 5 for field Samples", true},
      {"timeseries with wire type 1", Key(1, 1) + std::string(8, 0),
       "proto: wrong wireType = 1 for field Timeseries", true},
      {"label name as varint", Series(Bytes(1, Key(1, 0) + Varint(1))),
       "proto: wrong wireType = 0 for field Name", true},
      {"label value as fixed32", Series(Bytes(1, Key(2, 5) + "abcd")),
       "proto: wrong wireType = 5 for field Value", true},
      {"label value as varint after a name", Series(Bytes(1, Bytes(1, "n") + Key(2, 0) + "\x01")),
       "proto: wrong wireType = 0 for field Value", true},
      {"sample value as varint", Series(Bytes(2, Key(1, 0) + Varint(1))),
       "proto: wrong wireType = 0 for field Value", true},
      {"sample timestamp as bytes", Series(Bytes(2, Bytes(2, "x"))),
       "proto: wrong wireType = 2 for field Timestamp", true},
      {"length past the end", Key(1, 2) + Varint(10) + "abc", "unexpected EOF", true},
      {"length overflowing the position", Key(1, 2) + Varint(uint64_t{1} << 62), "unexpected EOF",
       true},
      {"negative length", Key(1, 2) + Varint(~uint64_t{0}),
       "proto: negative length found during unmarshaling", true},
      {"eleven-byte varint", Key(1, 2) + std::string(10, '\x80') + "\x01", "proto: integer overflow",
       true},
      {"body ends inside a varint", Key(1, 2) + "\x80", "unexpected EOF", true},
      {"short sample value", Series(Bytes(2, Key(1, 1) + "1234")), "unexpected EOF", true},
      {"end group in a request", Key(5, 4), "proto: WriteRequest: wiretype end group for non-group",
       true},
      {"end group in a series", Series(Key(5, 4)),
       "proto: TimeSeries: wiretype end group for non-group", true},
      {"end group in a label", Series(Bytes(1, Key(5, 4))),
       "proto: Label: wiretype end group for non-group", true},
      {"end group in a sample", Series(Bytes(2, Key(5, 4))),
       "proto: Sample: wiretype end group for non-group", true},
      {"field zero", Key(0, 2) + Varint(0), "proto: WriteRequest: illegal tag 0 (wire type 2)",
       true},
      {"field zero in a series", Series(Key(0, 0)), "proto: TimeSeries: illegal tag 0 (wire type 0)",
       true},
      {"negative field number in a label", Series(Bytes(1, Varint(uint64_t{0xffffffff} << 3))),
       "proto: Label: illegal tag -1 (wire type 34359738360)", true},
      {"field zero in a sample", Series(Bytes(2, Key(0, 5))),
       "proto: Sample: illegal tag 0 (wire type 5)", true},
      {"wire type 6", Key(3, 6), "proto: illegal wireType 6", true},
      {"wire type 7 inside a group", Key(3, 3) + Key(4, 7), "proto: illegal wireType 7", true},
      {"unknown fixed64 past the end", Key(3, 1) + "1234", "unexpected EOF", true},
      {"unterminated group", Key(3, 3) + Key(4, 0) + Varint(1), "unexpected EOF", true},
      {"group holding a field past the end", Key(3, 3) + Key(4, 2) + Varint(50),
       "unexpected EOF", true},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In a new record the label pool never has more slots than are used, so TakeUsualLabels finds
    // no room and the labels of this table are all read by the loop in TimeSeries::Unmarshal.
    WriteRequest wr;
    absl::Status s = wr.Unmarshal(c.body);
    if (c.fails) {
      // An OK status has an empty message, so a case that wrongly decodes fails here too, since
      // the expected error texts are not empty.
      EXPECT_EQ(s.message(), c.want);
    } else {
      ASSERT_TRUE(s.ok()) << s;
      EXPECT_EQ(DumpRequest(wr), c.want);
    }
  }
}

// Covers both ways of using a record again: a second Unmarshal adds series behind the first, and
// Reset starts over. The bodies are named strings because the labels are views into them and are
// read later by DumpRequest.
TEST(RemoteWriteDecode, ResetBetweenBodiesAndAppendWithout) {
  const std::string a = EncodeWriteRequest({{{{"__name__", "a"}}, {{1, 1}}}});
  const std::string b = EncodeWriteRequest({{{{"__name__", "b"}, {"x", "y"}}, {{2, 2}, {3, 3}}}});
  WriteRequest wr;
  ASSERT_TRUE(wr.Unmarshal(a).ok());
  ASSERT_TRUE(wr.Unmarshal(b).ok());
  // The second series has index ranges that start where the first one's end: labels [1, 3) and
  // samples [1, 3). Its output therefore shows that appending did not disturb the first run.
  EXPECT_EQ(DumpRequest(wr), "__name__=a|1@1;__name__=b,x=y|2@2,3@3;");
  wr.Reset();
  EXPECT_EQ(DumpRequest(wr), "");
  ASSERT_TRUE(wr.Unmarshal(b).ok());
  EXPECT_EQ(DumpRequest(wr), "__name__=b,x=y|2@2,3@3;");
  // A smaller body into the grown record: the zeroed slots read as empty.
  wr.Reset();
  ASSERT_TRUE(wr.Unmarshal(EncodeWriteRequest({{{}, {{0, 0}}}})).ok());
  EXPECT_EQ(DumpRequest(wr), "|0@0;");
}

TEST(RemoteWriteDecode, FailureKeepsWhatWasDecodedUntilReset) {
  WriteRequest wr;
  // The second series has a good label and then key (1, 0), a wrong wire type for Labels, so
  // decoding stops inside it.
  std::string body = EncodeWriteRequest({{{{"__name__", "a"}}, {{1, 1}}}}) +
                     Series(Bytes(1, LabelMsg("b", "2")) + Key(1, 0));
  EXPECT_FALSE(wr.Unmarshal(body).ok());
  // The failed series counts, because its slot is taken before its fields are decoded.
  // TimeSeries::Unmarshal sets the range ends on failure as well, which is why b=2 can still be
  // read.
  EXPECT_EQ(wr.Timeseries().size(), 2u);
  EXPECT_EQ(DumpRequest(wr), "__name__=a|1@1;b=2|;");
  wr.Reset();
  EXPECT_TRUE(wr.Timeseries().empty());
}

// Label and sample messages from pieces senders write and pieces they do
// not (lengths of one to three bytes, varints of one to eleven bytes, fields
// twice, missing or out of order, unknown fields, cut short).
std::string RandomLabelMsg(std::mt19937_64& rng) {
  // Pieces are joined without regard to where one ends: the key with length 5 and no text takes
  // its five bytes from whatever follows, or gives "unexpected EOF" when too little does. The last
  // piece is a lone key byte, 1 << 3 | 2 = 0x0a.
  static const std::string kPieces[] = {Bytes(1, "job"),
                                        Bytes(2, "node"),
                                        Bytes(1, ""),
                                        Bytes(2, std::string(200, 'v')),
                                        Bytes(1, std::string(127, 'n')),
                                        Bytes(2, std::string(128, 'w')),
                                        Key(1, 2) + Varint(5),
                                        Key(1, 0) + Varint(1),
                                        Key(9, 0) + Varint(300),
                                        Key(1, 2) + "\x80\x00",
                                        "\x0a"};
  std::string out;
  // Zero to three pieces, so an empty message occurs as well.
  for (int i = static_cast<int>(rng() % 4); i > 0; --i) out += kPieces[rng() % std::size(kPieces)];
  // About a third of the messages are well formed instead, with names of 1 to 130 bytes and values
  // of 0 to 129. These ranges cross 127, the longest text with a one-byte length, so both
  // UsualLabel and the general way get used.
  if (rng() % 3 == 0)
    out = LabelMsg("n" + std::string(rng() % 130, 'a'), std::string(rng() % 130, 'b'));
  return out;
}

std::string RandomSampleMsg(std::mt19937_64& rng) {
  // The random shift spreads the values over all magnitudes, so the varints take from one to ten
  // bytes; unshifted values would nearly all be nine or ten bytes long.
  const uint64_t ts = rng() >> (rng() % 64);
  std::string padded_ts = Key(2, 0) + Varint(ts);
  // Sets the continuation bit on the last byte and ends with a zero group: 5 goes from 05 to 85 00
  // and still reads as 5. A timestamp that already takes ten bytes becomes eleven and must
  // overflow.
  padded_ts.back() = static_cast<char>(padded_ts.back() | 0x80);  // a zero group more
  padded_ts += std::string(1, '\0');
  const std::string pieces[] = {Fixed64(1, static_cast<double>(rng() % 1000) / 8),
                                Key(2, 0) + Varint(ts),
                                padded_ts,
                                Key(2, 0) + std::string(10, '\xff') + "\x01",
                                Key(1, 1) + "abc",
                                Key(2, 0) + "\x80",
                                Key(9, 5) + "wxyz"};
  std::string out;
  for (int i = static_cast<int>(rng() % 4); i > 0; --i) out += pieces[rng() % std::size(pieces)];
  if (rng() % 3 == 0) out = SampleMsg(1.5, static_cast<int64_t>(ts));
  return out;
}

// A series' labels and samples decode as their own decoders read them alone,
// into slots a larger body used before.
TEST(RemoteWriteDecode, SeriesFieldsReadAsAlone) {
  // The fixed seed repeats the same messages on each run, so a failing round can be reproduced.
  std::mt19937_64 rng(20261217);
  std::string dirty;
  for (int i = 0; i < 64; ++i) dirty += Bytes(1, LabelMsg("name", "value"));
  for (int i = 0; i < 64; ++i) dirty += Bytes(2, SampleMsg(7, 7));
  WriteRequest wr;
  for (int round = 0; round < 3000; ++round) {
    const bool is_label = rng() % 2 == 0;
    const std::string msg = is_label ? RandomLabelMsg(rng) : RandomSampleMsg(rng);
    SCOPED_TRACE(absl::CEscape(msg));
    wr.Reset();
    const std::string dirty_body = Series(dirty);
    // Fills 64 label and 64 sample slots with values that would show up below if a slot were taken
    // again without being cleared, for instance by a message that leaves out the name.
    ASSERT_TRUE(wr.Unmarshal(dirty_body).ok());
    wr.Reset();
    // Has to outlive the checks below, as the decoded label's name and value point into it.
    const std::string body = Series(Bytes(is_label ? 1 : 2, msg));
    const absl::Status got = wr.Unmarshal(body);
    // Present even when decoding failed, since the series slot is taken first; the label or sample
    // slot is counted likewise, hence the size of one in both branches.
    const TimeSeries& ts = wr.Timeseries()[0];
    if (is_label) {
      Label want;
      // Compares code and message, so a shortcut must leave the exact error to the general
      // decoder.
      EXPECT_EQ(got, want.Unmarshal(msg));
      ASSERT_EQ(wr.Labels(ts).size(), 1u);
      EXPECT_EQ(wr.Labels(ts)[0].Name, want.Name);
      EXPECT_EQ(wr.Labels(ts)[0].Value, want.Value);
    } else {
      Sample want;
      EXPECT_EQ(got, want.Unmarshal(msg));
      ASSERT_EQ(wr.Samples(ts).size(), 1u);
      // Compared as bits, because a NaN is not equal to itself and 0 equals -0 as doubles.
      EXPECT_EQ(std::bit_cast<uint64_t>(wr.Samples(ts)[0].Value),
                std::bit_cast<uint64_t>(want.Value));
      EXPECT_EQ(wr.Samples(ts)[0].Timestamp, want.Timestamp);
    }
  }
}

// A label between labels as senders write them, in a series after another
// (so that the record has slots ready for it), reads as it does alone, and
// those around it as they are.
TEST(RemoteWriteDecode, LabelsAmongUsualOnesReadAsAlone) {
  std::mt19937_64 rng(20261218);
  std::string dirty;
  for (int i = 0; i < 64; ++i) dirty += Bytes(1, LabelMsg("name", "value"));
  WriteRequest wr;
  for (int round = 0; round < 3000; ++round) {
    const std::string msg = RandomLabelMsg(rng);
    SCOPED_TRACE(absl::CEscape(msg));
    wr.Reset();
    ASSERT_TRUE(wr.Unmarshal(Series(dirty)).ok());
    wr.Reset();
    // The first series is needed to reach TakeUsualLabels' loop. Reset sets `charged` to 0, which
    // leaves no room; the label job=node makes NextSlot charge 1024 slots. With 64 slots in the
    // list and one used, the second series then has room for 63, takes a=1 in the run, and stops
    // there if `msg` has another shape.
    const std::string body =
        Series(Bytes(1, LabelMsg("job", "node"))) +
        Series(Bytes(1, LabelMsg("a", "1")) + Bytes(1, msg) + Bytes(1, LabelMsg("b", "2")));
    const absl::Status got = wr.Unmarshal(body);
    Label want;
    const absl::Status want_status = want.Unmarshal(msg);
    EXPECT_EQ(got, want_status);
    ASSERT_EQ(wr.Timeseries().size(), 2u);
    const auto labels = wr.Labels(wr.Timeseries()[1]);
    // On failure the slot of `msg` is still counted but b=2 is never reached, so two labels
    // remain: a=1 and whatever was decoded of `msg` before the error.
    ASSERT_EQ(labels.size(), want_status.ok() ? 3u : 2u);
    EXPECT_EQ(labels[0].Name, "a");
    EXPECT_EQ(labels[0].Value, "1");
    EXPECT_EQ(labels[1].Name, want.Name);
    EXPECT_EQ(labels[1].Value, want.Value);
    if (want_status.ok()) {
      EXPECT_EQ(labels[2].Name, "b");
      EXPECT_EQ(labels[2].Value, "2");
    }
  }
}

TEST(RemoteWriteDecode, NaNSamplesKeepTheirBits) {
  WriteRequest wr;
  // The exponent bits are all ones and the fraction is not zero, so this is a NaN, with its top
  // fraction bit clear. Arithmetic or a conversion could change such bits, so the decoder must
  // only copy them.
  const double stale = std::bit_cast<double>(uint64_t{0x7ff0000000000002});
  ASSERT_TRUE(wr.Unmarshal(EncodeWriteRequest({{{}, {{stale, 1}}}})).ok());
  const Sample& s = wr.Samples(wr.Timeseries()[0])[0];
  EXPECT_TRUE(std::isnan(s.Value));
  EXPECT_EQ(std::bit_cast<uint64_t>(s.Value), 0x7ff0000000000002u);
}

TEST(RemoteWriteDecode, DeeplyNestedGroupsNeedNoStack) {
  std::string body;
  // Each key is one byte, and the first opens a field unknown to the request, so a single
  // SkipField call walks the whole body with its depth rising to 200000 and back to 0.
  for (int i = 0; i < 200000; ++i) body += Key(3, 3);
  for (int i = 0; i < 200000; ++i) body += Key(3, 4);
  WriteRequest wr;
  EXPECT_TRUE(wr.Unmarshal(body).ok());
  // Without the last end-group key the depth stays at 1 when the bytes run out, and reading the
  // next key reports it.
  body.pop_back();
  EXPECT_EQ(wr.Unmarshal(body).message(), "unexpected EOF");
}

}  // namespace
}  // namespace qv::prom
