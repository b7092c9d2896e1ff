#pragma once
// Fixed error values of the point package. Callers test for them with
// base::IsError(status, ErrX()) (or the predicates below), never by text.

#include <string_view>

#include "absl/status/status.h"

namespace qv::point {

const absl::Status& ErrTooSmallBuffer();       // "too small buffer"
const absl::Status& ErrNoFields();             // "no fields"
const absl::Status& ErrInvalidLineProtocol();  // "invalid lineprotocol"

// Protobuf decoding errors.
const absl::Status& ErrUnexpectedEOF();    // "unexpected EOF"
const absl::Status& ErrIntegerOverflow();  // "proto: integer overflow"
const absl::Status& ErrNegativeLength();   // "proto: negative length found during unmarshaling"
const absl::Status& ErrUnexpectedEndOfGroup();  // "proto: unexpected end of group"

// "<sentinel>: <detail>" that still tests as the sentinel (the sentinel's
// text rides along as a payload, since the text no longer ends with it).
absl::Status WrapSentinel(const absl::Status& sentinel, std::string_view detail);
// s is the sentinel, a wrap of it (base::IsError) or a WrapSentinel of it.
bool IsSentinel(const absl::Status& s, const absl::Status& sentinel);

bool IsTooSmallBuffer(const absl::Status& s);
bool IsNoFields(const absl::Status& s);
bool IsInvalidLineProtocol(const absl::Status& s);

}  // namespace qv::point
