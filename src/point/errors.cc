/*
 * Defines the package's fixed errors and a way to add detail to one while it can still be
 * recognised. Wrapping stores the sentinel's message as a payload, and the predicates look for
 * either the sentinel itself or that payload.
 */
#include "point/errors.h"

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strview.h"

namespace qv::point {

// The value is created on first use, which C++ makes thread-safe, and is never deleted, so the
// reference stays valid even while other statics are destroyed at exit.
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

namespace {
// Writing and testing must use this same key, or wrapped errors would no longer be recognised.
constexpr char kSentinelPayload[] = "qv.point/sentinel";
}  // namespace

absl::Status WrapSentinel(const absl::Status& sentinel, std::string_view detail) {
  absl::Status s(sentinel.code(), absl::StrCat(sentinel.message(), ": ", base::ToAbsl(detail)));
  s.SetPayload(kSentinelPayload, absl::Cord(sentinel.message()));
  return s;
}

// Several sentinels share kInvalidArgument, so the code only rules out mismatches and the payload
// text decides. Sentinels with the same code therefore need different messages.
bool IsSentinel(const absl::Status& s, const absl::Status& sentinel) {
  if (base::IsError(s, sentinel)) return true;
  if (s.code() != sentinel.code()) return false;
  auto p = s.GetPayload(kSentinelPayload);
  return p.has_value() && *p == sentinel.message();
}

bool IsTooSmallBuffer(const absl::Status& s) { return IsSentinel(s, ErrTooSmallBuffer()); }
bool IsNoFields(const absl::Status& s) { return IsSentinel(s, ErrNoFields()); }
bool IsInvalidLineProtocol(const absl::Status& s) {
  return IsSentinel(s, ErrInvalidLineProtocol());
}

}  // namespace qv::point
