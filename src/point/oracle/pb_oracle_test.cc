// Differential tests of the hand-written point codec against libprotobuf's
// generated code for the same schema and against `protoc --decode`. Kept in
// their own binary: the production code never links the generated messages.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "point.pb.h"
#include "point/pb.h"
#include "point/pb_random_testutil.h"
#include "point/shell_testutil.h"

namespace qv::point {
namespace {

namespace gen = ::point;

// Dispatches on the variant's index, which doubles as the value kind. An index without a case,
// such as kValA, sets nothing and leaves the generated oneof empty, so ToGen handles kValA itself.
template <typename V, typename G>
void ScalarToGen(const V& v, G* g) {
  switch (v.index()) {
    case kValI:
      g->set_i(std::get<kValI>(v));
      break;
    case kValU:
      g->set_u(std::get<kValU>(v));
      break;
    case kValF:
      g->set_f(std::get<kValF>(v));
      break;
    case kValB:
      g->set_b(std::get<kValB>(v));
      break;
    case kValD:
      // This alternative is held through a pointer, which must not be null here.
      g->set_d(*std::get<kValD>(v));
      break;
    case kValS:
      g->set_s(std::get<kValS>(v));
      break;
  }
}

// Builds the libprotobuf twin of a record member by member, without using either codec, so that it
// can stand as the expected value for both. Point and field pointers must not be null.
gen::PBPoints ToGen(const PBPoints& ps) {
  gen::PBPoints out;
  for (const auto& p : ps.arr) {
    auto* gp = out.add_arr();
    gp->set_name(p->name);
    gp->set_time(p->time);
    for (const auto& f : p->fields) {
      auto* gf = gp->add_fields();
      gf->set_key(f->key);
      if (f->Kind() == kValA) {
        const auto& a = std::get<kValA>(f->val);
        // Only the URL and the value are carried over; mutable_a() also selects the oneof member,
        // even when both are empty.
        gf->mutable_a()->set_type_url(a->type_url);
        gf->mutable_a()->set_value(a->value);
      } else {
        ScalarToGen(f->val, gf);
      }
      gf->set_is_tag(f->is_tag);
      // The cast keeps the number, so both enums have to number their members alike.
      gf->set_type(static_cast<gen::MetricType>(f->type));
      gf->set_unit(f->unit);
      gf->set_description(f->description);
    }
    for (const auto& w : p->warns) {
      auto* gw = gp->add_warns();
      gw->set_type(w.type);
      gw->set_msg(w.msg);
    }
    for (const auto& d : p->debugs) gp->add_debugs()->set_info(d.info);
  }
  return out;
}

// Counterpart of ScalarToGen. The kind is passed in as ours because the generated case numbers
// differ from the variant's indexes.
template <typename G, typename V>
void ScalarFromGen(const G& g, int kind, V* v) {
  switch (kind) {
    case kValI:
      *v = static_cast<int64_t>(g.i());
      break;
    case kValU:
      *v = static_cast<uint64_t>(g.u());
      break;
    case kValF:
      *v = g.f();
      break;
    case kValB:
      *v = g.b();
      break;
    case kValD:
      // Naming the alternative by index leaves no choice to conversion rules between types.
      v->template emplace<kValD>(g.d());
      break;
    case kValS:
      v->template emplace<kValS>(g.s());
      break;
  }
}

PBPoints FromGen(const gen::PBPoints& g) {
  PBPoints out;
  for (const auto& gp : g.arr()) {
    auto p = std::make_shared<PBPoint>();
    p->name = gp.name();
    p->time = gp.time();
    for (const auto& gf : gp.fields()) {
      auto f = std::make_shared<Field>();
      f->key = gf.key();
      // Generated oneof case numbers are field numbers; map them to our kinds.
      switch (gf.val_case()) {
        case gen::Field::kI:
          ScalarFromGen(gf, kValI, &f->val);
          break;
        case gen::Field::kU:
          ScalarFromGen(gf, kValU, &f->val);
          break;
        case gen::Field::kF:
          ScalarFromGen(gf, kValF, &f->val);
          break;
        case gen::Field::kB:
          ScalarFromGen(gf, kValB, &f->val);
          break;
        case gen::Field::kD:
          ScalarFromGen(gf, kValD, &f->val);
          break;
        case gen::Field::kS:
          ScalarFromGen(gf, kValS, &f->val);
          break;
        case gen::Field::kA: {
          auto a = std::make_shared<Any>();
          a->type_url = gf.a().type_url();
          a->value = gf.a().value();
          f->val = a;
          break;
        }
        // The value keeps its initial state, so an absent oneof member survives the round trip as
        // absent.
        case gen::Field::VAL_NOT_SET:
          break;
      }
      f->is_tag = gf.is_tag();
      f->type = static_cast<MetricType>(gf.type());
      f->unit = gf.unit();
      f->description = gf.description();
      p->fields.push_back(f);
    }
    for (const auto& gw : gp.warns()) p->warns.push_back(Warn{{}, gw.type(), gw.msg()});
    for (const auto& gd : gp.debugs()) p->debugs.push_back(Debug{{}, gd.info()});
    out.arr.push_back(p);
  }
  return out;
}

// Checks our encoder with libprotobuf's parser. Messages are compared by content, because the two
// encoders may order members differently. The seed is fixed, so the printed index finds the same
// record again.
TEST(PBOracle, OurBytesDecodeEqualWithLibprotobuf) {
  testutil::RandomPB rnd(7);
  for (int i = 0; i < 500; i++) {
    PBPoints ps = rnd.Points();
    gen::PBPoints decoded;
    ASSERT_TRUE(decoded.ParseFromString(ps.Marshal())) << i;
    ASSERT_TRUE(google::protobuf::util::MessageDifferencer::Equals(decoded, ToGen(ps)))
        << decoded.DebugString() << "\n"
        << ToGen(ps).DebugString();
  }
}

TEST(PBOracle, LibprotobufBytesDecodeEqualWithOurs) {
  testutil::RandomPB rnd(8);
  for (int i = 0; i < 500; i++) {
    PBPoints want = rnd.Points();
    std::string bytes = ToGen(want).SerializeAsString();
    PBPoints got;
    ASSERT_TRUE(got.Unmarshal(bytes).ok()) << i;
    ASSERT_TRUE(got.Equal(want)) << got.String() << "\n" << want.String();
    // Checks the two converters against each other, so that a member lost in ToGen does not pass
    // for agreement between the codecs.
    ASSERT_TRUE(FromGen(ToGen(want)).Equal(want));
    EXPECT_EQ(got.Size(), bytes.size());  // same members, only their order differs
  }
}

TEST(PBOracle, ProtocDecodesOurBytes) {
  testutil::RandomPB rnd(9);
  PBPoints ps = rnd.Points(8);
  // mkstemp replaces the X's in place, hence a writable array and not a pointer to a literal.
  char path[] = "/tmp/qv_point_oracle_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string bytes = ps.Marshal();
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string cmd = std::string("protoc --proto_path=") + QV_PROTO_DIR +
                    " --decode=point.PBPoints point.proto < " + path;
  int rc = 0;
  std::string out = testutil::ShellOutput(cmd, &rc);
  // EXPECT lets the test go on after a failure, so the unlink below is still reached.
  EXPECT_EQ(rc, 0);
  unlink(path);
  // protoc prints the same text format as DebugString, so the outputs can be compared as plain
  // strings.
  EXPECT_EQ(out, ToGen(ps).DebugString());
}

}  // namespace
}  // namespace qv::point
