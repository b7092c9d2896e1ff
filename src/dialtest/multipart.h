#pragma once
// A multipart/form-data body: text fields, then file parts
// (application/octet-stream), under a random boundary of 30 random bytes in
// hex. ContentType gives the header value naming that boundary.

#include <string>
#include "absl/strings/string_view.h"

namespace qv::dialtest {

class MultipartWriter {
 public:
  MultipartWriter();
  void WriteField(absl::string_view name, absl::string_view value);
  void WriteFile(absl::string_view field, absl::string_view file_name, absl::string_view bytes);
  // Ends the body; nothing may be written after.
  std::string Close();
  std::string ContentType() const;
  const std::string& Boundary() const { return boundary_; }

 private:
  void Open(absl::string_view disposition, absl::string_view content_type);

  std::string boundary_;
  std::string body_;
};

}  // namespace qv::dialtest
