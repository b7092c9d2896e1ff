#pragma once
// CacheData: one upload body as it leaves memory, the whole content of one
// record of a write-ahead disk queue or of the fail cache. Its bytes are the
// protobuf (proto3) encoding of message halvern.CacheData (proto/cachedata.proto),
// written by hand so that the stored bytes, the merging decode and the error
// texts stay exactly those that records of earlier runs expect.
//
// Unmarshal does not clear the record first: absent fields keep their values
// and decoded headers are appended. The payload is either borrowed (a view of
// a buffer the owner keeps alive, as a built body does) or owned (decoded).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::gateway {

struct HTTPHeader {
  std::string Key;
  std::string Value;

  const std::string& GetKey() const { return Key; }
  const std::string& GetValue() const { return Value; }
  void Reset() { *this = HTTPHeader{}; }
  size_t Size() const;
  // Encodes into the last Size() bytes of buf (at least Size() long).
  absl::StatusOr<size_t> MarshalToSizedBuffer(std::span<char> buf) const;
  absl::Status Unmarshal(std::string_view data);
  bool Equal(const HTTPHeader& other) const { return Key == other.Key && Value == other.Value; }
  std::string String() const;
  std::string GoString() const;
};

class CacheData {
 public:
  std::vector<HTTPHeader> Headers;
  std::string DynURL;
  int32_t Category = 0;
  int32_t PayloadType = 0;
  int32_t Pts = 0;
  int32_t RawLen = 0;
  uint32_t PkgTime = 0;

  CacheData() = default;
  CacheData(const CacheData& other) { *this = other; }
  CacheData& operator=(const CacheData& other);

  std::string_view GetPayload() const { return payload_; }
  // The payload refers to `bytes`, which must outlive its use here.
  void SetPayloadView(std::string_view bytes);
  // The payload becomes a copy of `bytes`, owned by the record.
  void SetPayload(std::string_view bytes);

  const std::vector<HTTPHeader>& GetHeaders() const { return Headers; }
  const std::string& GetDynURL() const { return DynURL; }
  int32_t GetCategory() const { return Category; }
  int32_t GetPayloadType() const { return PayloadType; }
  int32_t GetPts() const { return Pts; }
  int32_t GetRawLen() const { return RawLen; }
  uint32_t GetPkgTime() const { return PkgTime; }

  void Reset();
  size_t Size() const;
  std::string Marshal() const;
  // Encodes into the first Size() bytes of buf; fails when buf is shorter.
  absl::StatusOr<size_t> MarshalTo(std::span<char> buf) const;
  // Encodes into the last Size() bytes of buf; fails when buf is shorter.
  absl::StatusOr<size_t> MarshalToSizedBuffer(std::span<char> buf) const;
  absl::Status Unmarshal(std::string_view data);

  bool Equal(const CacheData& other) const;
  std::string String() const;
  std::string GoString() const;

 private:
  std::string owned_;
  std::string_view payload_;
};

}  // namespace qv::gateway
