// The point of a parsed line: the fields the line-protocol reader decodes (the
// last of a key, in key order), the tags over them, and what the checker made
// of both. Expected texts list the entries in list order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "point/lineproto/parser.h"
#include "point/point.h"

namespace qv::point {
namespace {

// The list, one entry a line, then the name and each warning's type. The
// fields are decoded through `store`, which the cases share as the write path
// shares one across a body.
std::string Describe(std::string_view line, lineproto::FieldStore& store) {
  std::vector<lineproto::Point> lps;
  absl::Status s = lineproto::ParsePointsWithPrecision(line, lineproto::Time::FromUnixNanos(1), "ns",
                                                       &lps);
  if (!s.ok()) return absl::StrCat("parse: ", s.message());
  if (lps.size() != 1) return absl::StrCat(lps.size(), " points");
  PointRef p = FromModelsLP(lps[0], store);
  if (p == nullptr) return "null";
  std::string out;
  for (const auto& f : p->KVs()) {
    absl::StrAppend(&out, f->key, f->is_tag ? "#" : "", "=", ValString(f->val), " ");
  }
  absl::StrAppend(&out, "name=", p->Name(), " time=", p->UnixNano());
  for (const auto& w : p->Warns()) absl::StrAppend(&out, "\n", w.type, ": ", w.msg);
  return out;
}

struct Case {
  std::string_view line;
  std::string_view want;
};

TEST(FromModelsLP, Table) {
  const std::vector<Case> cases = {
      {"m,t=1 z=1i,a=2.5,m=true,s=\"x\" 7",
       "a=&Field_F{F:2.5,} m=&Field_B{B:true,} s=&Field_S{S:x,} z=&Field_I{I:1,} t#=&Field_S{S:1,} name=m time=7"},
      {"m b=1i,a=2i,b=3i 7",
       "a=&Field_I{I:2,} b=&Field_I{I:3,} name=m time=7"},
      {"m,f=tag f=1i,g=2i 7",
       "f#=&Field_S{S:tag,} g=&Field_I{I:2,} name=m time=7"},
      {"m,t=v f=1i,t=2i,t=3i 7",
       "f=&Field_I{I:1,} t#=&Field_S{S:v,} name=m time=7"},
      {"m,z=1,a=2 f=1i,y=2i 7",
       "f=&Field_I{I:1,} y=&Field_I{I:2,} a#=&Field_S{S:2,} z#=&Field_S{S:1,} name=m time=7"},
      {"m a=[1i,2i],b=[\"x\",\"y\"],c=[true],d=[1.5],e=[1u] 7",
       "a=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 2 8 1 10 2 8 2],XXX_unrecognized:[],},} b=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 3 50 1 120 10 3 50 1 121],XXX_unrecognized:[],},} c=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 2 32 1],XXX_unrecognized:[],},} d=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 9 25 0 0 0 0 0 0 248 63],XXX_unrecognized:[],},} e=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 2 16 1],XXX_unrecognized:[],},} name=m time=7"},
      {"m bin=\"aGk=\"b,bins=[\"aGk=\"b] 7",
       "bin=&Field_D{D:[104 105],} bins=&Field_A{A:&types.Any{TypeUrl:type.googleapis.com/point.Array,Value:[10 4 42 2 104 105],XXX_unrecognized:[],},} name=m time=7"},
      {"m,t\\ a=v\\,w k\\=e\\ y=1i,k\\=e\\ y=2i 7",
       "k=e y=&Field_I{I:2,} t a#=&Field_S{S:v,w,} name=m time=7"},
      {"m,a.b=1 c.d=2i 7",
       "c.d=&Field_I{I:2,} a.b#=&Field_S{S:1,} name=m time=7"},
      {"m f=\"a\\\"b\",g=\"\" 7",
       "f=&Field_S{S:a\"b,} g=&Field_S{S:,} name=m time=7"},
  };
  lineproto::FieldStore store;
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.line, store), c.want) << c.line;
  }
}

}  // namespace
}  // namespace qv::point
