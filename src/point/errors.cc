#include "point/errors.h"

#include "base/status.h"

namespace qv::point {

#define QV_FIXED_ERROR(fn, code, text)                                     \
  const absl::Status& fn() {                                               \
    static const absl::Status* const value = new absl::Status(code, text); \
    return *value;                                                         \
  }

QV_FIXED_ERROR(ErrTooSmallBuffer, absl::StatusCode::kResourceExhausted, "too small buffer")
QV_FIXED_ERROR(ErrNoFields, absl::StatusCode::kInvalidArgument, "no fields")
QV_FIXED_ERROR(ErrInvalidLineProtocol, absl::StatusCode::kInvalidArgument, "invalid lineprotocol")
QV_FIXED_ERROR(ErrUnexpectedEOF, absl::StatusCode::kInvalidArgument, "unexpected EOF")
QV_FIXED_ERROR(ErrIntegerOverflow, absl::StatusCode::kInvalidArgument, "proto: integer overflow")
QV_FIXED_ERROR(ErrNegativeLength, absl::StatusCode::kInvalidArgument,
               "proto: negative length found during unmarshaling")
QV_FIXED_ERROR(ErrUnexpectedEndOfGroup, absl::StatusCode::kInvalidArgument,
               "proto: unexpected end of group")

#undef QV_FIXED_ERROR

bool IsTooSmallBuffer(const absl::Status& s) { return base::IsError(s, ErrTooSmallBuffer()); }
bool IsNoFields(const absl::Status& s) { return base::IsError(s, ErrNoFields()); }
bool IsInvalidLineProtocol(const absl::Status& s) {
  return base::IsError(s, ErrInvalidLineProtocol());
}

}  // namespace qv::point
