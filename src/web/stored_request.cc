/*
 * Exports the stored request schema as gzip bytes and a record as JSON. Both work from the
 * generated message type, so they follow the schema without a second list of fields.
 */
#include "web/stored_request.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <zlib.h>

namespace qv::web {
namespace {

std::string Gzip(const std::string& plain) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, plain.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);  // the bound leaves room for the whole stream
  // The buffer was sized to the worst case; cut it to the bytes written.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace

const std::string& StoredRequestDescriptorGz() {
  // Built once, under the language's guarantee for local statics, and never deleted, so the
  // reference stays valid during program exit.
  static const std::string* gz = [] {
    google::protobuf::FileDescriptorProto file;
    storage::Request::descriptor()->file()->CopyTo(&file);
    return new std::string(Gzip(file.SerializeAsString()));
  }();
  return *gz;
}

std::string StoredRequestPlainJson(const storage::Request& request) {
  google::protobuf::util::JsonPrintOptions opts;
  // Otherwise the names would be camel-cased, "protoMajor" for "proto_major".
  opts.preserve_proto_field_names = true;
  std::string out;
  // A generated message always converts.
  (void)google::protobuf::util::MessageToJsonString(request, &out, opts);
  return out;
}

}  // namespace qv::web
