// Records taken out under a lease: held by several callers at once, given
// back in order, kept on disk (and in ".pos") until settled.
#include <string>
#include <vector>

#include "diskcache/disk_cache.h"
#include "diskcache/test_util.h"
#include "gtest/gtest.h"

namespace qv::diskcache {
namespace {

using testing::DataName;
using testing::Exists;
using testing::kMarker;
using testing::MustOpen;
using testing::Next;
using testing::Record;
using testing::TempDir;
using testing::WriteBytes;

struct Taken {
  Lease lease;
  std::string record;
};

// One buffer per take, as every flush worker reads into its own body.
absl::StatusOr<Taken> TakeOne(DiskCache& c) {
  std::vector<char> buf(64);
  std::string_view record;
  absl::StatusOr<Lease> l = c.Take([&] { return std::span<char>(buf); }, &record);
  if (!l.ok()) return l.status();
  return Taken{*l, std::string(record)};
}

// Every record a cache reopened on `dir` gives, in order.
std::vector<std::string> ReadAfterRestart(const TempDir& dir) {
  auto c = MustOpen({WithPath(dir.path())});
  std::vector<std::string> got;
  for (absl::StatusOr<std::string> r = Next(*c); r.ok(); r = Next(*c)) got.push_back(*r);
  return got;
}

TEST(LeaseTest, HeldRecordsAreTakenAtOnceAndGivenBackInOrder) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("a") + Record("b") + Record("c") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  absl::StatusOr<Taken> a = TakeOne(*c), b = TakeOne(*c), cc = TakeOne(*c);
  ASSERT_TRUE(a.ok() && b.ok() && cc.ok());
  EXPECT_EQ(a->record + b->record + cc->record, "abc");

  ASSERT_TRUE(c->Settle(cc->lease, false).ok());
  ASSERT_TRUE(c->Settle(a->lease, false).ok());
  ASSERT_TRUE(c->Settle(b->lease, true).ok());
  EXPECT_EQ(c->Stats().seek_back_total, 2);
  absl::StatusOr<Taken> again1 = TakeOne(*c), again2 = TakeOne(*c);
  ASSERT_TRUE(again1.ok() && again2.ok());
  EXPECT_EQ(again1->record, "a");
  EXPECT_EQ(again2->record, "c");
  ASSERT_TRUE(c->Settle(again1->lease, true).ok());
  ASSERT_TRUE(c->Settle(again2->lease, true).ok());
  EXPECT_TRUE(IsNoData(TakeOne(*c).status()));
}

TEST(LeaseTest, FileWithHeldRecordsGoesOnceTheyAreSettled) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("one") + kMarker);
  WriteBytes(dir / DataName(1), Record("two") + kMarker);
  auto c = MustOpen({WithPath(dir.path())});
  absl::StatusOr<Taken> one = TakeOne(*c);
  ASSERT_TRUE(one.ok());
  absl::StatusOr<Taken> two = TakeOne(*c);
  ASSERT_TRUE(two.ok()) << "reading goes on into the next file";
  EXPECT_EQ(two->record, "two");
  EXPECT_TRUE(Exists(dir / DataName(0)));
  ASSERT_TRUE(c->Settle(one->lease, false).ok());
  absl::StatusOr<Taken> again = TakeOne(*c);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->record, "one");
  ASSERT_TRUE(c->Settle(again->lease, true).ok());
  EXPECT_FALSE(Exists(dir / DataName(0)));
  ASSERT_TRUE(c->Settle(two->lease, true).ok());
  EXPECT_TRUE(IsNoData(TakeOne(*c).status()));
}

// A crash while records are held reads them again after the restart, even
// when a later record was settled first.
TEST(LeaseTest, HeldRecordsAreReadAgainAfterARestart) {
  TempDir dir;
  WriteBytes(dir / DataName(0), Record("a") + Record("b") + Record("c") + kMarker);
  {
    auto c = MustOpen({WithPath(dir.path())});
    absl::StatusOr<Taken> a = TakeOne(*c), b = TakeOne(*c);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(c->Settle(b->lease, true).ok());
    ASSERT_TRUE(c->Close().ok());
  }
  EXPECT_EQ(ReadAfterRestart(dir), (std::vector<std::string>{"a", "b", "c"}));
}

// The reader moves past a file whose records are held out (the flush
// workers' retries) before the next write file rotates: that rotation names a
// new file instead of renaming onto the held one, so a restart reads both.
TEST(LeaseTest, ARotationAfterTheReaderMovedOnKeepsTheHeldFile) {
  TempDir dir;
  {
    auto c = MustOpen({WithPath(dir.path())});
    for (const char* r : {"a", "b"}) ASSERT_TRUE(c->Put(r).ok());
    ASSERT_TRUE(c->Rotate().ok());
    absl::StatusOr<Taken> a = TakeOne(*c), b = TakeOne(*c);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(IsNoData(TakeOne(*c).status()));  // on past the held file
    ASSERT_TRUE(c->Put("c").ok());
    ASSERT_TRUE(c->Rotate().ok());
    ASSERT_TRUE(c->Settle(a->lease, false).ok());
    ASSERT_TRUE(c->Settle(b->lease, false).ok());
    ASSERT_TRUE(c->Close().ok());
  }
  EXPECT_EQ(ReadAfterRestart(dir), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace qv::diskcache
