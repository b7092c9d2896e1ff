#pragma once
// The fixed decoding errors of the two schema files of "aggregate.v1". Each
// file has its own three values; the texts are those of the point schema but
// the values are distinct (they carry the file's name as a payload), so a
// caller can tell which file's decoder failed with status == value.

#include "absl/status/status.h"

namespace qv::feed::aggregate {

// "aggregate/aggrbatch.proto"
const absl::Status&
ErrNegativeLengthAggrbatch();  // "proto: negative length found during unmarshaling"
const absl::Status& ErrIntegerOverflowAggrbatch();       // "proto: integer overflow"
const absl::Status& ErrUnexpectedEndOfGroupAggrbatch();  // "proto: unexpected end of group"

// "aggregate/tsdata.proto"
const absl::Status& ErrNegativeLengthTsdata();
const absl::Status& ErrIntegerOverflowTsdata();
const absl::Status& ErrUnexpectedEndOfGroupTsdata();

}  // namespace qv::feed::aggregate
