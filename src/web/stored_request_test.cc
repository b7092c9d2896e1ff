/*
 * Checks the generated request record and its two exports. Records are serialised and parsed back
 * before they are inspected, and the compressed schema is unpacked with UnGZip and parsed, so the
 * tests cover the bytes, not just the objects in memory.
 */
#include "web/stored_request.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "web/decompress.h"

namespace qv::web {
namespace {

TEST(StoredRequest, EmptyRecordIsZeroBytes) {
  storage::Request empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  storage::Request back;
  // A value is set first so that Clear has something to remove.
  back.set_method("stale");
  back.Clear();
  ASSERT_TRUE(back.ParseFromString(""));
  EXPECT_EQ(back.ByteSizeLong(), 0u);
  EXPECT_EQ(StoredRequestPlainJson(back), "{}");
}

TEST(StoredRequest, HeaderWithTwoValuesIsOneEntry) {
  storage::Request r;
  r.set_method("POST");
  r.set_url("/v1/write/metrics?precision=s");
  r.set_proto("HTTP/1.1");
  r.set_proto_major(1);
  r.set_proto_minor(1);
  // Two values under one key must stay one entry with both values in order, not become two
  // entries.
  auto* h = r.add_header();
  h->set_key("Accept");
  h->add_value("text/plain");
  h->add_value("application/json");
  // The explicit length keeps the trailing NUL: seven characters plus one make 8 bytes, which the
  // size check and the base64 text below rely on.
  r.set_body(std::string("cpu x=1\0", 8));
  r.set_content_length(8);
  r.set_remote_addr("127.0.0.1:5000");
  storage::Request back;
  ASSERT_TRUE(back.ParseFromString(r.SerializeAsString()));
  ASSERT_EQ(back.header_size(), 1);
  EXPECT_EQ(back.header(0).value_size(), 2);
  EXPECT_EQ(back.header(0).value(1), "application/json");
  EXPECT_EQ(back.body().size(), 8u);
  const std::string json = StoredRequestPlainJson(back);
  // The content length is quoted because protobuf's JSON form writes 64-bit integers as strings.
  for (const char* part : {R"("proto_major":1)", R"("content_length":"8")",
                           R"("remote_addr":"127.0.0.1:5000")", R"("body":"Y3B1IHg9MQA=")"}) {
    EXPECT_NE(json.find(part), std::string::npos) << json;
  }
  EXPECT_EQ(json.find("post_form"), std::string::npos);
}

TEST(StoredRequest, AbsentRecordGettersGiveZeroValues) {
  // The default instance stands for a record that was never filled in; reading it needs no
  // presence check.
  const storage::Request& none = storage::Request::default_instance();
  EXPECT_EQ(none.method(), "");
  EXPECT_EQ(none.proto_major(), 0);
  EXPECT_FALSE(none.close());
  EXPECT_EQ(none.header_size(), 0);
  EXPECT_EQ(none.transfer_encoding_size(), 0);
  EXPECT_EQ(storage::MapEntry::default_instance().value_size(), 0);
}

TEST(StoredRequest, SchemaNamesAndCompressedDescriptor) {
  EXPECT_EQ(storage::Request::descriptor()->full_name(), "storage.Request");
  // The indexes fix the order of declaration in the schema, MapEntry before Request.
  EXPECT_EQ(storage::MapEntry::descriptor()->index(), 0);
  EXPECT_EQ(storage::Request::descriptor()->index(), 1);
  EXPECT_EQ(storage::Request::descriptor()->FindFieldByName("request_uri")->json_name(),
            "requestUri");
  const std::string& gz = StoredRequestDescriptorGz();
  // Comparing addresses, not contents, shows that the second call reuses the first result.
  EXPECT_EQ(&gz, &StoredRequestDescriptorGz());
  auto plain = UnGZip(gz);
  ASSERT_TRUE(plain.ok()) << plain.status();
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(*plain));
  EXPECT_EQ(file.name(), "internal/storage/request.proto");
  EXPECT_EQ(file.package(), "storage");
  EXPECT_EQ(file.syntax(), "proto3");
}

}  // namespace
}  // namespace qv::web
