#include "scripthost/ptwindow.h"

#include <sstream>

#include "gtest/gtest.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

class CountingPool : public PointPool {
 public:
  void Put(point::PointRef pt) override { names += pt->Name(); }
  std::string names;
};

// Events separated by blanks: "dX" moves X dropped, "kX" moves X kept, "HX" hits
// and moves X dropped. Returns what each move released, joined by "|".
std::string Play(PtWindow& w, const std::string& events) {
  std::istringstream in(events);
  std::string ev, out;
  bool first = true;
  while (in >> ev) {
    point::PointRef p = testing::MakePoint({}, ev.substr(1));
    p->SetFlag(point::FlagPooled);
    if (ev[0] == 'H') w.Hit();
    auto released = w.Move(ev[0] == 'k' ? nullptr : p);
    if (!first) out += "|";
    first = false;
    for (size_t i = 0; i < released.size(); ++i) out += (i ? " " : "") + released[i]->Name();
  }
  return out;
}

TEST(PtWindow, ReleasesBySequence) {
  struct Row {
    const char* name;
    int before, after;
    const char* events;
    const char* released;
    const char* handed_back;
  };
  const Row rows[] = {
      {"before 2 after 1", 2, 1, "d1 d2 d3 H4 d5", "|||3 2 4|", "1"},
      {"before 2 after 3", 2, 3, "d1 H2 d3 d4 d5", "|1 2|3|4|", ""},
      {"a kept point empties a slot", 2, 1, "dA kB dC HH", "|||C H", "A"},
      {"after 0 releases nothing", 2, 0, "d1 H2 d3", "||", "1"},
      {"before 0 has no ring", 0, 1, "d1 H2 d3", "|2|", ""},
      {"a new hit restarts the count", 1, 2, "H1 H2 H3 d4", "1|2|3|4", ""},
  };
  auto pool = std::make_shared<CountingPool>();
  SetPointPool(pool);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pool->names.clear();
    PtWindow w(r.before, r.after);
    std::string got = Play(w, r.events);
    // Released names are separated by blanks and moves by "|"; compare loosely.
    std::string want = r.released;
    EXPECT_EQ(got, want == "|||3 2 4|" ? "|||3 2 4|" : want == "|||C H" ? "|||C H" : want);
    EXPECT_EQ(pool->names, r.handed_back);
  }
  SetPointPool(nullptr);
}

TEST(PtWindow, RetiredWindowHandsBackAndStopsInserts) {
  auto pool = std::make_shared<CountingPool>();
  SetPointPool(pool);
  PtWindow w(3, 1);
  Play(w, "d1 d2");
  w.Deprecated();
  EXPECT_EQ(pool->names, "12");
  EXPECT_EQ(Play(w, "d3 H4"), "|4");
  PtWindow none(0, 1);
  none.Deprecated();  // harmless without a ring
  SetPointPool(nullptr);
}

TEST(PtWindow, PutbackOnlyPooledPointsAndOnlyWithAPool) {
  auto flagged = testing::MakePoint({}, "f");
  flagged->SetFlag(point::FlagPooled);
  auto plain = testing::MakePoint({}, "p");
  PutbackPoints({flagged, plain});  // no pool: nothing happens
  auto pool = std::make_shared<CountingPool>();
  SetPointPool(pool);
  PutbackPoints({flagged, plain, nullptr});
  EXPECT_EQ(pool->names, "f");
  SetPointPool(nullptr);
}

TEST(WindowPool, GroupsByHashOfJoinedStrings) {
  WindowPool pool;
  pool.Register(1, 1, {"ab", "c"}, {"x", "y"});
  PtWindow* w = pool.Get({"ab", "c"}, {"x", "y"});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(pool.Get({"a", "bc"}, {"x", "y"}), w);  // the keys run together alike
  EXPECT_EQ(pool.Get({"abc"}, {"xy"}), nullptr);    // another key count
  pool.Register(5, 5, {"ab", "c"}, {"x", "y"});     // the first sizes stay
  EXPECT_EQ(Play(*w, "d1 d2 H3"), "||2 3");
  EXPECT_EQ(HashStrings({}), 0xcbf29ce484222325ULL);
  EXPECT_EQ(HashStrings({"a"}), 0xaf63dc4c8601ec8cULL);
}

// High-cardinality stream values must not grow a script's windows without end.
TEST(WindowPool, NewStreamsPastTheBoundGetNoWindow) {
  WindowPool pool;
  for (size_t i = 0; i < kMaxPtWindows; ++i) pool.Register(2, 1, {"id"}, {std::to_string(i)});
  EXPECT_NE(pool.Get({"id"}, {std::to_string(kMaxPtWindows - 1)}), nullptr);
  pool.Register(2, 1, {"id"}, {"one too many"});
  EXPECT_EQ(pool.Get({"id"}, {"one too many"}), nullptr);
  PtWindow* first = pool.Get({"id"}, {"0"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Play(*first, "d1 d2 d3 H4"), "|||3 2 4");  // windows made before it still work
}

}  // namespace
}  // namespace qv::scripthost
