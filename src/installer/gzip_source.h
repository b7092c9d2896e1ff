#pragma once
// The bytes of a gzip stream (one or more members), inflated as they are
// read. Errors: "gzip: invalid header" when the stream does not start as
// gzip, "gzip: corrupt input: <why>" for bad data or checksums, and
// "gzip: unexpected EOF" when the stream ends inside a member.

#include <memory>

#include "installer/byte_source.h"

namespace qv::installer {

class GzipSource : public ByteSource {
 public:
  explicit GzipSource(ByteSource* in);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads the start of the stream and checks that it is gzip.
  absl::Status Open();
  absl::StatusOr<size_t> Read(char* buf, size_t n) override;

 private:
  struct State;
  absl::Status Fill();

  ByteSource* in_;
  std::unique_ptr<State> state_;
};

}  // namespace qv::installer
