/*
 * Runs one script that calls the text built-ins through the default registry and compares the
 * whole resulting point with one expected dump. The script is compiled from source, run on a
 * wrapped logging point and then cleaned up. The calls share that point, so a later call sees what
 * an earlier one wrote.
 */
#include <gtest/gtest.h>

#include "scripthost/plscript.h"
#include "scripthost/pt.h"
#include "scripthost/test_points.h"

namespace qv::scripthost {
namespace {

using testing::Dump;
using testing::Fld;
using testing::MakePoint;
using testing::Tag;

// One script with every built-in of the text family, compiled against the
// default registry and run on a wrapped point as the feed runs it.
TEST(TextFamilyScript, EveryBuiltinThroughTheDefaultRegistry) {
  // The order matters for level: lowercase turns "ERROR" into "error" first, and group_in then
  // finds it in its list.
  const std::string text = R"(
lowercase(level)
uppercase(svc)
trim(path, "/")
strfmt(info, "%d|%s|%s|%d|%s|%v", strlen(name), slice_string(name, 0, 2), hash("abc", "md5"),
       parse_int("ff", 16), format_int(255, 2), [1.5, nil])
cover(phone, [4, 7])
sql_cover(sql)
b64enc(token)
b64dec(payload)
decode(gbk_text, "gbk")
conv_traceid_w3c_to_dd(trace_id)
group_between(status, [200, 299], "OK", status_class)
group_in(level, ["error", "panic"], "bad", alert)
)";
  Scripts s = NewScripts({{"text.p", text}}, {});
  // Stopping here matters because at() below would throw for a script that did not compile. The
  // message is built only on failure, when errors has a first entry.
  ASSERT_TRUE(s.errors.empty()) << s.errors.begin()->second.Error();
  auto pt = PtWrap(point::Category::kLogging,
                   MakePoint({Tag("svc", "web"), Fld("level", std::string("ERROR")),
                              Fld("path", std::string("/a/b/")), Fld("name", std::string("张三丰")),
                              Fld("phone", std::string("13789123014")),
                              Fld("sql", std::string("SELECT * FROM t WHERE id = 42")),
                              Fld("token", std::string("hi")), Fld("payload", std::string("aGk=")),
                              Fld("gbk_text", std::string("\xc4\xe3\xba\xc3")),
                              Fld("trace_id", std::string("18962fdd9eea517f2ae0771ea69d6e16")),
                              Fld("status", int64_t{204})}));
  ASSERT_TRUE(s.scripts.at("text.p")->Run(pt.get()).ok());
  // The tag svc is still a tag after uppercase, and new keys follow the existing ones. status
  // keeps 204 because group_between has a fourth argument.
  EXPECT_EQ(Dump(*pt->Point()),
            "#svc=s:WEB level=s:error path=s:a/b name=s:张三丰 phone=s:137****3014 "
            "sql=s:SELECT * FROM t WHERE id = ? token=s:aGk= payload=s:hi gbk_text=s:你好 "
            "trace_id=s:3089600317904219670 status=i:204 "
            "info=s:3|张三|900150983cd24fb0d6963f7d28e17f72|255|11111111|[1.5 <nil>] "
            "status_class=s:OK alert=s:bad");
  s.scripts.at("text.p")->Cleanup();
}

}  // namespace
}  // namespace qv::scripthost
