/*
 * Builds a multipart/form-data body by appending to one string. Each part starts with Open, which
 * writes the boundary line, the headers and a blank line; the caller then adds the raw content.
 * Close writes the final boundary and moves the string out, so it comes last.
 */
#include "dialtest/multipart.h"

#include <random>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"

namespace qv::dialtest {
namespace multipart {

// The 30 bytes become 60 hex digits, within the 70 characters a boundary may have. Each thread has
// its own engine, so no lock is needed.
std::string RandomBoundary() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string bytes(30, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xff);
  return absl::BytesToHexString(bytes);
}

// Quotes a name for a Content-Disposition parameter.
std::string Quoted(absl::string_view s) {
  return absl::StrCat("\"", absl::StrReplaceAll(s, {{"\\", "\\\\"}, {"\"", "\\\""}}), "\"");
}

}  // namespace multipart

MultipartWriter::MultipartWriter() : boundary_(multipart::RandomBoundary()) {}

void MultipartWriter::Open(absl::string_view disposition, absl::string_view content_type) {
  // The line break before a boundary belongs to the delimiter and not to the previous content, so
  // only the first part goes without it.
  absl::StrAppend(&body_, body_.empty() ? "" : "\r\n", "--", boundary_, "\r\n",
                  "Content-Disposition: ", disposition, "\r\n");
  if (!content_type.empty()) absl::StrAppend(&body_, "Content-Type: ", content_type, "\r\n");
  body_ += "\r\n";
}

void MultipartWriter::WriteField(absl::string_view name, absl::string_view value) {
  Open(absl::StrCat("form-data; name=", multipart::Quoted(name)), "");
  body_.append(value.data(), value.size());
}

void MultipartWriter::WriteFile(absl::string_view field, absl::string_view file_name,
                                absl::string_view bytes) {
  Open(absl::StrCat("form-data; name=", multipart::Quoted(field),
                    "; filename=", multipart::Quoted(file_name)),
       "application/octet-stream");
  body_.append(bytes.data(), bytes.size());
}

std::string MultipartWriter::Close() {
  absl::StrAppend(&body_, body_.empty() ? "" : "\r\n", "--", boundary_, "--\r\n");
  return std::move(body_);
}

std::string MultipartWriter::ContentType() const {
  return absl::StrCat("multipart/form-data; boundary=", boundary_);
}

}  // namespace qv::dialtest
