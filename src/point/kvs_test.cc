/*
 * Checks how values become fields, how field lists behave under edits, and how the inline storage
 * beneath them holds up. The list tests read most results as one string of joined keys, which
 * shows content and order together. The storage test runs random edits on the inline vector and on
 * std::vector side by side, comparing after every step and counting references at the end of each
 * round.
 */
#include "point/kvs.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "point/inline_vec.h"
#include "point/keys.h"

namespace qv::point {
namespace {

// Joins the keys without a separator, so tests use short keys. It hides the class of the same name
// in this namespace, which is why that one is written point::Keys below.
std::string Keys(const KVs& kvs) {
  std::string out;
  for (const auto& f : kvs) out += f->key;
  return out;
}

TEST(NewKV, ConversionByStaticType) {
  EXPECT_EQ(std::get<kValI>(NewKV("k", int16_t{-3})->val), -3);
  EXPECT_EQ(std::get<kValU>(NewKV("k", uint8_t{200})->val), 200u);
  EXPECT_EQ(std::get<kValI>(NewKV("k", 7L)->val), 7);
  EXPECT_EQ(std::get<kValI>(NewKV("k", 7LL)->val), 7);
  EXPECT_EQ(std::get<kValU>(NewKV("k", 7ULL)->val), 7u);
  // A float is widened to double without rounding, so the expected number is the exact value of
  // 0.1f and not 0.1.
  EXPECT_EQ(std::get<kValF>(NewKV("k", 0.1f)->val), 0.100000001490116119384765625);
  EXPECT_EQ(std::get<kValB>(NewKV("k", true)->val), true);
  EXPECT_EQ(std::get<kValS>(NewKV("k", "lit")->val), "lit");  // a literal is text, not bool
  EXPECT_EQ(std::get<kValS>(NewKV("k", std::string_view("v"))->val), "v");
  EXPECT_EQ(*std::get<kValD>(NewKV("k", std::vector<uint8_t>{1, 2})->val), "\x01\x02");
  EXPECT_EQ(*std::get<kValD>(NewKV("k", Bytes{"b"})->val), "b");
  // A vector of signed bytes is packed as an array, whereas the unsigned one above is taken as raw
  // bytes.
  EXPECT_EQ(NewKV("k", std::vector<int8_t>{1})->Kind(), kValA);
  EXPECT_EQ(NewKV("k", std::vector<double>{1})->Kind(), kValA);
  EXPECT_EQ(NewKV("k", std::vector<std::string>{"a"})->Kind(), kValA);
  auto any = std::make_shared<Any>();
  EXPECT_EQ(std::get<kValA>(NewKV("k", any)->val), any);  // that very record
  EXPECT_EQ(NewKV("k", nullptr)->Kind(), kValNone);
  // A null C string gives no value at all, not an empty string.
  EXPECT_EQ(NewKV("k", static_cast<const char*>(nullptr))->Kind(), kValNone);
  EXPECT_EQ(NewKV("k", PlainValue())->Kind(), kValNone);
  // Maps have no value kind here, so the field exists but carries nothing.
  EXPECT_EQ(NewKV("k", PlainMap{{"a", "b"}})->Kind(), kValNone);
  EXPECT_EQ(NewKV("k", std::map<std::string, std::string>{{"a", "b"}})->Kind(), kValNone);
  EXPECT_EQ(NewKV("k", std::vector<PlainValue>{int64_t{1}, "a"})->Kind(), kValNone);  // mixed
  EXPECT_EQ(NewKV("k", PlainValue(int64_t{4}))->Kind(), kValI);
  EXPECT_EQ(NewKV("k", "v")->key, "k");

  EXPECT_TRUE(NewKV("k", "v", {WithKVTagSet(true)})->is_tag);
  // The tag mark holds for string values; on a number the option has no effect.
  EXPECT_FALSE(NewKV("k", 1, {WithKVTagSet(true)})->is_tag);
  // Options apply in order, so the last one decides.
  EXPECT_FALSE(NewKV("k", "v", {WithKVTagSet(true), WithKVTagSet(false)})->is_tag);
}

TEST(KVs, AddSetAndTags) {
  KVs kvs;
  kvs.Add("k", 2);
  // The key is present, so this Add is dropped and 2 remains.
  kvs.Add("k", 1);
  EXPECT_EQ(std::get<kValI>(kvs.Get("k")->val), 2);
  // Set replaces k in slot 0 after j was appended, so the order is kj and not jk.
  kvs.Add("j", 3).Set("k", 1);
  EXPECT_EQ(Keys(kvs), "kj");
  EXPECT_EQ(std::get<kValI>(kvs[0]->val), 1);

  // SetTag replaces the float field in its own slot: host stays third but is now a tag.
  kvs.Add("host", 1.5).SetTag("host", "h");
  EXPECT_EQ(Keys(kvs), "kjhost");
  EXPECT_TRUE(kvs[2]->is_tag);
  EXPECT_EQ(kvs.GetTag("host"), "h");
  EXPECT_EQ(kvs.GetTag("k"), "");  // only a field bears it
  EXPECT_NE(kvs.Get("k"), nullptr);
  EXPECT_EQ(kvs.TagCount(), 1u);
  EXPECT_EQ(kvs.FieldCount(), 2u);
  EXPECT_EQ(Keys(kvs.Tags()), "host");
  EXPECT_EQ(Keys(kvs.Fields()), "kj");
  // Lists share their records.
  kvs.Tags()[0]->unit = "u";
  EXPECT_EQ(kvs[2]->unit, "u");
  // Null records are ignored by both calls, which still return the list for chaining.
  kvs.AddKV(nullptr).SetKV(nullptr);
  EXPECT_EQ(kvs.Len(), 3u);
}

TEST(KVs, DelMovesTheLastEntry) {
  KVs kvs;
  // push_back does not look for an existing key, which is how the list gets its two entries of
  // "a".
  for (auto k : {"a", "b", "c", "a", "d"}) kvs.push_back(NewKV(k, 1));
  kvs.Del("a");
  EXPECT_EQ(Keys(kvs), "dbc");
  kvs.Del("zz");
  EXPECT_EQ(Keys(kvs), "dbc");
  KVs same;
  for (auto k : {"a", "a", "a"}) same.push_back(NewKV(k, 1));
  // Each entry moved into slot 0 matches again, so this passes only if Del tests a slot anew after
  // filling it.
  same.Del("a");
  EXPECT_TRUE(same.empty());
}

TEST(KVs, Trim) {
  // Trimming edits the list in place, so each expectation starts from a fresh one. The temporary
  // lives until the end of its statement, long enough for the returned reference.
  auto list = [] {
    KVs kvs;
    kvs.AddTag("A", "a").Add("B", 1).AddTag("C", "c").Add("D", 2);
    return kvs;
  };
  EXPECT_EQ(Keys(list().TrimFields(1)), "ABC");
  // The limit equals the list's length, which takes the early return in TrimFields.
  EXPECT_EQ(Keys(list().TrimFields(4)), "ABCD");
  EXPECT_EQ(Keys(list().TrimFields(0)), "AC");
  EXPECT_EQ(Keys(list().TrimTags(0)), "BD");
  // A negative limit acts as zero.
  EXPECT_EQ(Keys(list().TrimTags(-1)), "BD");
  EXPECT_EQ(Keys(list().TrimTags(1)), "ABD");
}

TEST(KVs, KeysTexts) {
  KVs kvs;
  kvs.AddTag("host", "h").Add("load", 0.5).Add("nil", nullptr);
  point::Keys ks = kvs.Keys();
  // The two fixed keys come first and the rest in list order, unsorted because nothing has asked
  // for the hash. "nil" has no value and so no key.
  EXPECT_EQ(ks.Pretty(),
            "   S: \"measurement\"\n   I: \"time\"\n   S: \"host\"\n   F: \"load\"\n-----\n"
            "hashed: false");

  KVs two;
  // Added in reverse key order so that the raw and the sorted text must differ.
  two.Add("b", 1).Add("a", true);
  EXPECT_EQ(two.RawPretty(),
            "&Field{Key:b,Val:&Field_I{I:1,},IsTag:false,Type:UNSPECIFIED,Unit:,Description:,}\n"
            "&Field{Key:a,Val:&Field_B{B:true,},IsTag:false,Type:UNSPECIFIED,Unit:,Description:,}");
  EXPECT_EQ(two.Pretty(),
            "&Field{Key:a,Val:&Field_B{B:true,},IsTag:false,Type:UNSPECIFIED,Unit:,Description:,}\n"
            "&Field{Key:b,Val:&Field_I{I:1,},IsTag:false,Type:UNSPECIFIED,Unit:,Description:,}");
  EXPECT_EQ(KVs().RawPretty(), "");
  KVs with_null;
  with_null.push_back(nullptr);
  EXPECT_EQ(with_null.RawPretty(), "<nil>");
}

TEST(KVs, ResetAndResetFull) {
  auto list = [] {
    KVs kvs;
    // One value of each storage form: text held directly, a number, and bytes behind a pointer.
    kvs.AddTag("s", "text").Add("i", 5).Add("d", Bytes{"xy"});
    kvs[0]->unit = "u";
    return kvs;
  };
  KVs full = list();
  full.ResetFull();
  EXPECT_EQ(full[0]->Kind(), kValS);
  EXPECT_EQ(std::get<kValS>(full[0]->val), "");
  // The tag mark is cleared too, so a reset tag counts as a field.
  EXPECT_FALSE(full[0]->is_tag);
  EXPECT_EQ(full[0]->unit, "");
  EXPECT_EQ(full[0]->key, "");
  EXPECT_EQ(std::get<kValI>(full[1]->val), 0);
  // The byte buffer is still there, merely empty, so it can be dereferenced.
  EXPECT_EQ(*std::get<kValD>(full[2]->val), "");
  KVs plain = list();
  plain.Reset();
  // Entries stay in the list; just their content goes.
  EXPECT_EQ(plain.Len(), 3u);
  EXPECT_EQ(plain[0]->Kind(), kValNone);
}

TEST(Raw, PlainValues) {
  EXPECT_EQ(Raw(*NewKV("k", uint32_t{3})), PlainValue(uint64_t{3}));
  EXPECT_EQ(Raw(*NewKV("k", "s")), PlainValue("s"));
  EXPECT_EQ(Raw(*NewKV("k", Bytes{"b"})), PlainValue(Bytes{"b"}));
  // The vector was packed when the field was made, so this covers unpacking it back into a plain
  // list.
  EXPECT_EQ(Raw(*NewKV("k", std::vector<bool>{true})), PlainValue(PlainList{true}));
  EXPECT_TRUE(Raw(*NewKV("k", nullptr)).IsNull());
  // A packed value with a null record reads as null.
  EXPECT_TRUE(Raw(*NewKV("k", AnyRef())).IsNull());
}

TEST(NewKVs, MapsAndTags) {
  // A string given here stays a field; NewTags is what marks its entries as tags.
  KVs f = NewKVs({{"a", int64_t{1}}, {"b", "x"}});
  EXPECT_EQ(f.FieldCount(), 2u);
  KVs t = NewTags({{"h", "v"}});
  EXPECT_EQ(t.TagCount(), 1u);
  EXPECT_TRUE(NewTags({}).empty());
}

// The list's storage against std::vector over generated edits that cross
// between inline room and heap room both ways (copies, moves, growth,
// shrinking, erasing): the same elements in the same order, and every
// element released exactly once (the counts of the shared values tell).
TEST(InlineVec, EditsAsStdVector) {
  // A fixed seed repeats the same edits on each run, so the round and step in a failure message
  // can be reproduced.
  std::mt19937 rng(5);
  using Ref = std::shared_ptr<int>;
  using Small = InlineVec<Ref, 3>;
  auto same = [&](const Small& got, const std::vector<Ref>& want) {
    if (got.size() != want.size() || got.capacity() < got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
      // Compares pointers and not the integers behind them, so an element must be the very same
      // object.
      if (got[i] != want[i]) return false;
    }
    return true;
  };
  for (int round = 0; round < 300; ++round) {
    Small got;
    std::vector<Ref> want;
    std::vector<Ref> values;
    // Each value has one owner here, which is the count expected once both lists have let go.
    for (int i = 0; i < 8; ++i) values.push_back(std::make_shared<int>(i));
    for (int step = 0; step < 40; ++step) {
      const Ref& v = values[rng() % values.size()];
      switch (rng() % 9) {
        case 0:
          got.push_back(v);
          want.push_back(v);
          break;
        case 1:  // an element of the list itself, also when the list grows
          if (!want.empty()) {
            const size_t i = rng() % want.size();
            // The argument refers into the list's own storage, so growing must not lose the
            // element before it is copied.
            got.push_back(got[i]);
            want.push_back(want[i]);
          }
          break;
        case 2:
          if (!want.empty()) {
            got.pop_back();
            want.pop_back();
          }
          break;
        case 3: {
          // Sizes 0 to 6 fall on both sides of the 3 inline slots. Growing adds null references in
          // both lists.
          const size_t n = rng() % 7;
          got.resize(n);
          want.resize(n);
          break;
        }
        case 4: {
          const size_t from = want.empty() ? 0 : rng() % want.size();
          // Gives from <= to <= size. For an empty list both are 0 and the erase covers nothing;
          // an empty range can also occur in a filled list.
          const size_t to = from + rng() % (want.size() - from + 1);
          got.erase(got.begin() + from, got.begin() + to);
          want.erase(want.begin() + from, want.begin() + to);
          break;
        }
        case 5: {
          Small copy(got);
          ASSERT_TRUE(same(copy, want)) << round;
          got = copy;
          break;
        }
        case 6: {
          Small moved(std::move(got));
          ASSERT_TRUE(same(moved, want)) << round;
          // The moved-from list must be empty and still usable, since it is assigned to right
          // after.
          ASSERT_TRUE(got.empty()) << round;
          got = std::move(moved);
          break;
        }
        case 7:
          // std::vector needs no matching call: reserving may change the capacity but not the
          // elements.
          got.reserve(rng() % 8);
          break;
        default:
          // Clears on about one in 36 steps, rarely enough for lists to outgrow the inline room in
          // between.
          if (rng() % 4 == 0) {
            got.clear();
            want.clear();
          }
      }
      ASSERT_TRUE(same(got, want)) << round << " " << step;
    }
    want.clear();
    got = Small();
    // Both lists are empty by now and the copies made in the steps are gone. A count above 1 means
    // an element was not released, a lower one that it was released twice.
    for (const Ref& v : values) ASSERT_EQ(v.use_count(), 1) << round;
  }
}

}  // namespace
}  // namespace qv::point
