// The protobuf JSON mapping of point records against libprotobuf's own
// mapping of the generated messages, compared as parsed messages.

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "point.pb.h"
#include "point/pb_random_testutil.h"
#include "point/pbjson.h"

namespace qv::point {
namespace {

TEST(PBJsonOracle, BothWaysOnRandomRecords) {
  testutil::RandomPB rnd(7);
  for (int i = 0; i < 300; i++) {
    PBPointRef ours = rnd.Point();
    auto json = PBPointToJson(*ours, i % 2 == 1);
    ASSERT_TRUE(json.ok()) << json.status();

    ::point::PBPoint gen;
    auto st = google::protobuf::util::JsonStringToMessage(*json, &gen);
    ASSERT_TRUE(st.ok()) << st.ToString() << "\n" << *json;
    PBPoint via_gen;
    ASSERT_TRUE(via_gen.Unmarshal(gen.SerializeAsString()).ok());
    EXPECT_TRUE(via_gen.Equal(*ours)) << *json;

    std::string gen_json;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(gen, &gen_json).ok());
    PBPoint back;
    ASSERT_TRUE(PBPointFromJson(gen_json, &back).ok()) << gen_json;
    EXPECT_TRUE(back.Equal(*ours)) << gen_json;
  }
}

TEST(PBJsonOracle, StrictAboutUnknownMembers) {
  PBPoint pt;
  EXPECT_TRUE(PBPointFromJson(R"({"name":"m","time":"3"})", &pt).ok());
  EXPECT_EQ(pt.time, 3);
  EXPECT_FALSE(PBPointFromJson(R"({"measurement":"m"})", &pt).ok());
  EXPECT_EQ(pt.name, "m");  // unchanged by the failure
}

}  // namespace
}  // namespace qv::point
