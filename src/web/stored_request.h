#pragma once
// The stored HTTP request record (storage.Request with its storage.MapEntry
// headers and forms; generated from internal/storage/request.proto), and the
// schema description in the compressed form peers ask for.

#include <string>

#include "internal/storage/request.pb.h"

namespace qv::web {

// The serialised file descriptor of the schema, gzip-compressed once on first
// use; later calls return the same bytes.
const std::string& StoredRequestDescriptorGz();

// The record as the plain JSON writer shows it: field names as in the schema
// ("proto_major", "post_form"), empty fields left out, the body in base64.
std::string StoredRequestPlainJson(const storage::Request& request);

}  // namespace qv::web
