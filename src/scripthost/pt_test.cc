/*
 * Checks the script point by building small points, running one operation through a Pt and
 * comparing a text dump of what the point then holds. In a dump, entries stand in list order, a
 * leading # marks a tag, and the letter before the colon tells the stored kind, with A for a
 * packed list or map and - for an entry without value. The window tests go further: they send
 * several short-lived points through one shared pool, since the state that links them lives there
 * and not in the points. The last test packs maps from several threads while the process-wide map
 * switch stays off.
 */
#include "scripthost/pt.h"

#include <cmath>
#include <limits>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "point/array.h"
#include "scripthost/ptwindow.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using point::Category;
using script::DType;
using script::Elem;
using testing::Dump;
using testing::DumpExtras;
using testing::Fld;
using testing::MakePoint;
using testing::PointWithExtras;
using testing::Tag;
using testing::ValText;

// Dereferences the result unchecked, so it takes only lists that pack, such as elements of one
// type.
point::AnyRef PackedList(point::PlainList l) { return *point::NewAnyArray(l); }
// The true allows maps for this call alone; without it NewMap refuses while the process-wide
// switch is off.
point::AnyRef PackedMap(point::PlainMap m) { return point::PackMap(*point::NewMap(m, true)); }

script::ListPtr ListOf(std::vector<Elem> items) { return script::NewList(std::move(items)); }

// Get and GetRaw differ only for packed values: Get answers their JSON text as a string, GetRaw
// the list or map itself. An unsigned value is read as a signed one with the same bits, so the
// largest uint64 becomes -1. An entry without value, or with a packed value that can't be
// unpacked, reads as nil with an ok status.
TEST(Pt, GetByStoredKind) {
  struct Row {
    const char* name;
    point::FieldRef entry;
    std::string get, get_raw;
  };
  const Row rows[] = {
      {"string", Fld("k", "v"), "str:v", "str:v"},
      {"tag", Tag("k", "t"), "str:t", "str:t"},
      {"bytes", Fld("k", point::Bytes{"b\x01"}), "str:b\x01", "str:b\x01"},
      {"int", Fld("k", int64_t{-7}), "int:-7", "int:-7"},
      {"uint max reads as -1", Fld("k", std::numeric_limits<uint64_t>::max()), "int:-1", "int:-1"},
      {"float", Fld("k", 0.5), "float:0.5", "float:0.5"},
      {"bool", Fld("k", true), "bool:true", "bool:true"},
      {"array", Fld("k", PackedList({int64_t{1}, int64_t{2}, int64_t{3}})), "str:[1,2,3]",
       "list:[1,2,3]"},
      {"map", Fld("k", PackedMap({{"b", int64_t{1}}, {"a", "<x>"}})),
       R"(str:{"a":"\u003cx\u003e","b":1})", R"(map:{"a":"\u003cx\u003e","b":1})"},
      {"no value", Fld("k", nullptr), "nil:", "nil:"},
      {"broken packed value", Fld("k", std::make_shared<point::Any>()), "nil:", "nil:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The entry under test stands second, so the lookup has to pass another key first.
    auto pt = PtWrap(Category::kLogging, MakePoint({Fld("other", 1), r.entry}));
    auto v = pt->Get("k");
    ASSERT_TRUE(v.ok()) << v.status();
    EXPECT_EQ(ValText(*v), r.get);
    auto raw = pt->GetRaw("k");
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(ValText(*raw), r.get_raw);
  }
}

// A missing key is an error status with this exact message, unlike a key whose value is nil. With
// k=1 and k=2 both in the list, the read answers 1.
TEST(Pt, MissingKeyAndFirstEntryWins) {
  auto pt = PtWrap(Category::kLogging, MakePoint({Fld("k", 1), Fld("k", 2)}));
  auto v = pt->Get("nope");
  EXPECT_EQ(v.status().message(), "key not exist");
  EXPECT_EQ(ValText(*pt->Get("k")), "int:1");
  script::Value out;
  // Through the Input interface the same lookup tells a missing key by returning false instead of
  // a status.
  EXPECT_FALSE(static_cast<const script::Input&>(*pt).Get("nope", &out));
  EXPECT_TRUE(static_cast<const script::Input&>(*pt).Get("k", &out));
}

TEST(Pt, SetAndSetTag) {
  enum Op { kSet, kSetTag };
  script::RunContainers outer;  // frees the self-containing list of the table at the end
  // The list holds itself, so it can be written neither as a packed array nor as JSON text; Set
  // must then leave the key without a value rather than recurse forever.
  auto cycle = [] {
    auto l = script::NewList();
    l->items.push_back(l);
    return Elem(l);
  };
  struct Row {
    const char* name;
    std::vector<point::FieldRef> before;
    Op op;
    Elem value;
    std::string after;
  };
  // Each row starts from its own entries and gives the whole list afterwards, so a changed slot or
  // a lost neighbour shows too. Values written to a tag become text: 1.0 turns into 1, and
  // 0.000001 stays in decimal form. A list of one scalar type packs, while a mixed or nested one
  // becomes JSON text, and on a tag even a list that could pack does.
  const Row rows[] = {
      {"int on a tag stays a tag", {Tag("k", "a"), Fld("x", 1)}, kSet, int64_t{5}, "#k=s:5 x=i:1"},
      {"SetTag turns a field into a tag in its slot",
       {Fld("k", 1), Fld("x", 1)},
       kSetTag,
       int64_t{5},
       "#k=s:5 x=i:1"},
      {"new key appended", {Fld("x", 1)}, kSet, std::string("v"), "x=i:1 k=s:v"},
      {"null field keeps the key", {Fld("x", 1)}, kSet, std::monostate{}, "x=i:1 k=-:"},
      {"null tag is empty", {}, kSetTag, std::monostate{}, "#k=s:"},
      {"list packs", {}, kSet, ListOf({int64_t{1}, int64_t{2}, int64_t{3}}), "k=A:[1,2,3]"},
      {"mixed list as JSON", {}, kSet, ListOf({std::string("a"), int64_t{1}}), R"(k=s:["a",1])"},
      {"nested list as JSON", {}, kSet, ListOf({Elem(ListOf({int64_t{1}}))}), "k=s:[[1]]"},
      {"list containing itself: no value", {}, kSet, cycle(), "k=-:"},
      {"float 1.0 on a tag", {Tag("k", "a")}, kSet, 1.0, "#k=s:1"},
      {"small float on a tag without exponent", {Tag("k", "a")}, kSet, 0.000001, "#k=s:0.000001"},
      {"list on a tag as JSON", {}, kSetTag, ListOf({int64_t{1}}), "#k=s:[1]"},
      {"bool field", {Fld("k", "s")}, kSet, true, "k=b:true"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    script::RunContainers scope;
    auto pt = PtWrap(Category::kLogging, MakePoint(r.before));
    // The kind argument can be kInvalid because neither method passes it on; the type held in the
    // value decides how it is stored.
    EXPECT_TRUE(r.op == kSet ? pt->Set("k", r.value, DType::kInvalid)
                             : pt->SetTag("k", r.value, DType::kInvalid));
    EXPECT_EQ(Dump(*pt->Point()), r.after);
  }
}

// A key set to null still exists: reading it gives nil and an ok status, where an absent key would
// give an error.
TEST(Pt, NullFieldReadsNilWithoutError) {
  auto pt = PtWrap(Category::kLogging, MakePoint({}));
  pt->Set("k", std::monostate{}, DType::kNil);
  auto v = pt->Get("k");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->type, DType::kNil);
}

TEST(Pt, MapFieldPacksWhateverTheSwitchSays) {
  // With the switch on, packing the map below would prove nothing, so the test stops here in that
  // case.
  ASSERT_FALSE(point::DictEnabled());
  auto m = script::NewMap();
  m->items["a"] = int64_t{1};
  auto pt = PtWrap(Category::kLogging, MakePoint({}));
  pt->Set("k", m, DType::kMap);
  EXPECT_EQ(Dump(*pt->Point()), R"(k=A:{"a":1})");
  EXPECT_EQ(ValText(*pt->Get("k")), R"(str:{"a":1})");
  // Packing must not leave the switch turned on for other users of the point model.
  EXPECT_FALSE(point::DictEnabled());
}

TEST(Pt, SharedRecordIsReplacedNotEdited) {
  auto p = MakePoint({Fld("k", 1)});
  // This second reference makes the record shared. Set must therefore put a new record in the
  // slot, and the held one has to keep both its old key and its old value through the set and the
  // rename.
  point::FieldRef held = p->KVs()[0];
  auto pt = PtWrap(Category::kLogging, p);
  pt->Set("k", int64_t{2}, DType::kInt);
  ASSERT_TRUE(pt->RenameKey("k", "j").ok());
  EXPECT_EQ(Dump(*p), "j=i:2");
  EXPECT_EQ(testing::DumpField(*held), "k=i:1");
}

// A string written over an entry the point holds alone is moved into that
// record; over one held elsewhere too a new record takes the slot. Whatever
// the entry was, both end the same, with the record's extras gone.
TEST(Pt, StringOverHeldAndUnheldEntriesAgree) {
  // Builds new records on every call, because a write may change a record in place and would
  // otherwise spoil the next run's starting state.
  auto entries = [] {
    return std::vector<point::FieldRef>{
        Fld("k", "old"),
        Tag("k", "old"),
        Fld("k", int64_t{3}),
        Fld("k", uint64_t{4}),
        Fld("k", 2.5),
        Fld("k", true),
        Fld("k", point::Bytes{"raw"}),
        Fld("k", nullptr),
        Fld("k", PackedList({int64_t{1}})),
    };
  };
  // The empty, short and long texts cover strings kept inside the string object as well as one
  // with its own heap buffer, which a move hands over instead of copying.
  const std::string values[] = {"", "short", "a value longer than the short-string buffer"};
  for (size_t i = 0; i < entries().size(); ++i) {
    for (const std::string& value : values) {
      for (bool as_tag : {false, true}) {
        std::string results[2];
        // Run 0 leaves the point as sole owner of the record; run 1 keeps a second reference in
        // holder, which forces the replacing path.
        for (int held = 0; held < 2; ++held) {
          point::FieldRef holder;
          auto p = PointWithExtras(entries()[i], held ? &holder : nullptr);
          auto pt = PtWrap(Category::kLogging, p);
          EXPECT_TRUE(as_tag ? pt->SetTag("k", value, DType::kStr)
                             : pt->Set("k", value, DType::kStr));
          // The entry under test is at index 1 of the list; its unit, description and metric type
          // are added because Dump alone doesn't show them.
          results[held] = Dump(*p) + DumpExtras(*p->KVs()[1]);
        }
        SCOPED_TRACE(absl::StrCat("entry ", i, " value '", value, "' tag ", as_tag));
        EXPECT_EQ(results[0], results[1]);
        // Equality alone would also hold if both paths kept the extras, so this checks that they
        // are really cleared.
        EXPECT_TRUE(results[0].ends_with(" unit= desc= type=0")) << results[0];
      }
    }
  }
}

// Renaming a to b first removes the old b by moving the last entry into its slot. From b=2, #a=1,
// c=3 this gives c=3, #a=1 and then c=3, #b=1. In the last row the moved entry is a itself, so a
// position found before the removal no longer holds afterwards. Renaming a key to itself must not
// remove it, and a missing source leaves the list alone.
TEST(Pt, RenameKey) {
  struct Row {
    const char* name;
    std::vector<point::FieldRef> before;
    const char *from, *to;
    std::string after;
  };
  const Row rows[] = {
      {"both exist: the last entry fills b's slot",
       {Fld("b", 2), Tag("a", "1"), Fld("c", 3)},
       "a",
       "b",
       "c=i:3 #b=s:1"},
      {"plain rename keeps slot and tag mark",
       {Tag("a", "1"), Fld("c", 3)},
       "a",
       "b",
       "#b=s:1 c=i:3"},
      {"missing from", {Fld("c", 3)}, "a", "b", "c=i:3"},
      {"same names", {Fld("a", 3)}, "a", "a", "a=i:3"},
      {"last entry renamed onto an earlier one",
       {Fld("b", 2), Fld("c", 3), Fld("a", 1)},
       "a",
       "b",
       "b=i:1 c=i:3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto pt = PtWrap(Category::kLogging, MakePoint(r.before));
    EXPECT_TRUE(pt->RenameKey(r.from, r.to).ok());
    EXPECT_EQ(Dump(*pt->Point()), r.after);
  }
}

// Unlike a lookup, which stops at the first match, Delete takes out the field and the tag of the
// same key. Deleting an absent key does nothing.
TEST(Pt, DeleteRemovesEveryEntry) {
  auto pt = PtWrap(Category::kLogging, MakePoint({Fld("k", 1), Fld("x", 2), Tag("k", "t")}));
  pt->Delete("k");
  pt->Delete("absent");
  EXPECT_EQ(Dump(*pt->Point()), "x=i:2");
}

// The time entry is removed whatever it holds, but only a nonzero integer field moves the point's
// time. Each point starts at 7 ns, so a row that expects 7 says the time was left alone.
TEST(Pt, KeyTime2Time) {
  struct Row {
    const char* name;
    point::FieldRef time;
    int64_t ns;
  };
  const Row rows[] = {
      {"int moves the time", Fld("time", int64_t{1000000000}), 1000000000},
      {"uint moves the time", Fld("time", uint64_t{2000000000}), 2000000000},
      {"zero only removed", Fld("time", int64_t{0}), 7},
      {"float only removed", Fld("time", 1.5), 7},
      {"string only removed", Fld("time", "1"), 7},
      {"tag only removed", Tag("time", "1"), 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto pt = PtWrap(Category::kLogging, MakePoint({Fld("x", 1), r.time}, "m", 7));
    pt->KeyTime2Time();
    EXPECT_EQ(pt->Point()->UnixNano(), r.ns);
    EXPECT_EQ(Dump(*pt->Point()), "x=i:1");
  }
  // Without a time entry neither the time nor the list may change.
  auto none = PtWrap(Category::kLogging, MakePoint({Fld("x", 1)}, "m", 7));
  none->KeyTime2Time();
  EXPECT_EQ(none->Point()->UnixNano(), 7);
}

TEST(Pt, SnapshotsNameAndTime) {
  auto p = MakePoint({Tag("h", "a"), Tag("n", "1"), Fld("f", int64_t{2}), Fld("s", "x")}, "nm", 5);
  p->KVs()[1]->val = int64_t{1};  // a tag record holding a non-string
  auto pt = PtWrap(Category::kLogging, p);
  // The tag n holds an integer, so Tags leaves it out, and Fields doesn't take it in either
  // because it is still marked as a tag.
  auto tags = pt->Tags();
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"h", "a"}}));
  auto fields = pt->Fields();
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields["f"], point::PlainValue(int64_t{2}));
  // The returned map is a copy; changing it must not reach the point.
  tags["h"] = "changed";
  EXPECT_EQ(p->GetTag("h"), "a");
  EXPECT_EQ(pt->GetPtName(), "nm");
  pt->SetPtName("other");
  EXPECT_EQ(p->Name(), "other");
  EXPECT_EQ(absl::ToUnixNanos(pt->PtTime()), 5);
}

// A wrapped point starts with status mapping on and not dropped, and without aggregation buckets
// or a cache.
TEST(Pt, HooksAndMarks) {
  auto pt = PtWrap(Category::kMetric, MakePoint({}));
  EXPECT_EQ(pt->Category(), Category::kMetric);
  EXPECT_TRUE(pt->GetStatusMapping());
  EXPECT_FALSE(pt->Dropped());
  pt->SetStatusMapping(false);
  pt->MarkDrop(true);
  EXPECT_FALSE(pt->GetStatusMapping());
  EXPECT_TRUE(pt->Dropped());
  EXPECT_EQ(pt->GetAggBuckets(), nullptr);
  EXPECT_EQ(pt->GetCache(), nullptr);
  pt->AppendSubPoint(PtWrap(Category::kLogging, MakePoint({})));
  EXPECT_EQ(pt->GetSubPoint().size(), 1u);
}

TEST(Pt, WindowRegistrationNeedsPoolAndMatchingLists) {
  auto pool = NewManager();
  struct Row {
    const char* name;
    bool with_pool;
    std::vector<std::string> keys, values;
    bool registered;
  };
  // The rows share one pool and their order matters: the first and last use the same group, so the
  // first can find no window only because it runs before the last one registers it.
  const Row rows[] = {
      {"no pool", false, {"host"}, {"h"}, false},
      {"key without value", true, {"host"}, {}, false},
      {"empty lists", true, {}, {}, false},
      {"sound", true, {"host"}, {"h"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto pt = PtWrap(Category::kLogging, MakePoint({}));
    if (r.with_pool) pt->SetPtWinPool(pool);
    pt->PtWinRegister(1, 1, r.keys, r.values);
    EXPECT_EQ(pool->Get(r.keys, r.values) != nullptr, r.registered);
    pt->MarkDrop(true);
    // The result is empty in every row: without a registration there is no window to ask, and with
    // one but no hit the point is only stored.
    EXPECT_TRUE(pt->CallbackPtWinMove().empty());  // the dropped point enters the ring
  }
}

TEST(Pt, WindowReleasesAroundHit) {
  auto pool = NewManager();
  // One call plays one script run over a new point. The pool outlives it, so a point stored by one
  // call can be released by a later one.
  auto run = [&](const std::string& name, bool drop, bool hit) {
    auto pt = PtWrap(Category::kLogging, MakePoint({}, name));
    pt->SetPtWinPool(pool);
    pt->PtWinRegister(1, 1, {"host"}, {"h"});
    pt->PtWinRegister(5, 5, {"other"}, {"x"});  // a second registration is ignored
    if (hit) pt->PtWinHit();
    pt->MarkDrop(drop);
    std::string out;
    for (const auto& p : pt->CallbackPtWinMove()) out += p->Name();
    return out;
  };
  // The first call stores a in the one-slot ring. The second sets the countdown to 1, and its move
  // uses that up by releasing a and then b. For c the countdown is 0 again, so nothing comes out.
  EXPECT_EQ(run("a", true, false), "");
  EXPECT_EQ(run("b", true, true), "ab");
  EXPECT_EQ(run("c", false, false), "");
  // The ignored registration must not have created a window for its group either.
  EXPECT_EQ(pool->Get({"other"}, {"x"}), nullptr);
}

// Field k=1 and tag k=t share a key; the tag wins and a single entry of that key remains.
TEST(NewPlPt, TagWinsAndTimeOption) {
  auto pt = NewPlPt(Category::kObjectChange, "n", {{"k", "t"}}, {{"k", int64_t{1}}, {"f", 2.5}},
                    absl::FromUnixNanos(42));
  EXPECT_EQ(Dump(*pt->Point()), "f=f:2.5 #k=s:t");
  EXPECT_EQ(pt->Point()->UnixNano(), 42);
  EXPECT_EQ(pt->Point()->Name(), "n");
  const absl::Time before = absl::Now();
  auto now = NewPlPt(Category::kLogging, "n", {}, {{"f", 1.0}}, std::nullopt);
  // The second of slack allows for small differences between clock readings.
  EXPECT_GE(now->PtTime(), before - absl::Seconds(1));
}

// These compare how many options a category gets, not which ones. A value outside the enum gets
// none.
TEST(PtCatOption, OptionsPerCategory) {
  EXPECT_EQ(PtCatOption(Category::kMetric).size(), 2u);
  EXPECT_EQ(PtCatOption(Category::kTracing).size(), 1u);
  EXPECT_EQ(PtCatOption(Category::kLogging).size(), point::DefaultLoggingOptions().size());
  EXPECT_EQ(PtCatOption(Category::kObject).size(), point::DefaultObjectOptions().size());
  EXPECT_TRUE(PtCatOption(Category::kObjectChange).empty());
  EXPECT_TRUE(PtCatOption(static_cast<Category>(99)).empty());
}

// Script points pack maps with maps allowed; other users of the point model
// keep seeing the switch as configured, also while many threads pack at once.
TEST(PtConcurrency, MapsPackFromManyThreadsWithoutTheSwitch) {
  // Both counts below depend on the switch being off: with it on, the plain NewMap call would
  // succeed.
  ASSERT_FALSE(point::DictEnabled());
  std::atomic<int> packed{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        script::RunContainers scope;
        auto m = script::NewMap();
        m->items["t"] = int64_t{t};
        m->items["i"] = int64_t{i};
        auto pt = PtWrap(Category::kLogging, MakePoint({}));
        pt->Set("m", m, DType::kMap);
        // JSON text would also keep the data, so both the stored kind and the raw read are checked
        // to prove that the map was packed.
        if (pt->Point()->KVs()[0]->Kind() == point::kValA &&
            ValText(*pt->GetRaw("m")).starts_with("map:")) {
          packed++;
        }
        // This call doesn't ask for maps, so it must be refused each time. If Pt turned the switch
        // on for a moment while packing, some calls from other threads would get through.
        if (!point::NewMap(point::PlainMap{{"a", int64_t{1}}}).ok()) refused++;
      }
    });
  }
  // The counts are final only once every thread has ended: 8 threads times 200 rounds make 1600.
  for (auto& th : threads) th.join();
  EXPECT_EQ(packed.load(), 1600);
  EXPECT_EQ(refused.load(), 1600);
}

}  // namespace
}  // namespace qv::scripthost
