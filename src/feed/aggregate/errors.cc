/*
 * Builds each schema file's fixed errors by copying code and text from a point error and attaching
 * the file name as payload, which makes otherwise identical values unequal.
 */
#include "feed/aggregate/errors.h"

#include "absl/strings/cord.h"
#include "point/errors.h"

namespace qv::feed::aggregate {

namespace {

constexpr char kSchemaPayload[] = "qv.aggregate/schema";

// The result is never freed, so references handed out remain valid during program exit.
const absl::Status* Make(const absl::Status& text_of, const char* file) {
  auto* s = new absl::Status(text_of.code(), text_of.message());
  s->SetPayload(kSchemaPayload, absl::Cord(file));
  return s;
}

}  // namespace

// The function-local static is built once, on first use, even with concurrent callers; later calls
// return the same object.
#define QV_SCHEMA_ERROR(fn, point_value, file)                        \
  const absl::Status& fn() {                                          \
    static const absl::Status* const value = Make(point_value, file); \
    return *value;                                                    \
  }

QV_SCHEMA_ERROR(ErrNegativeLengthAggrbatch, point::ErrNegativeLength(), "aggregate/aggrbatch.proto")
QV_SCHEMA_ERROR(ErrIntegerOverflowAggrbatch, point::ErrIntegerOverflow(),
                "aggregate/aggrbatch.proto")
QV_SCHEMA_ERROR(ErrUnexpectedEndOfGroupAggrbatch, point::ErrUnexpectedEndOfGroup(),
                "aggregate/aggrbatch.proto")
QV_SCHEMA_ERROR(ErrNegativeLengthTsdata, point::ErrNegativeLength(), "aggregate/tsdata.proto")
QV_SCHEMA_ERROR(ErrIntegerOverflowTsdata, point::ErrIntegerOverflow(), "aggregate/tsdata.proto")
QV_SCHEMA_ERROR(ErrUnexpectedEndOfGroupTsdata, point::ErrUnexpectedEndOfGroup(),
                "aggregate/tsdata.proto")

#undef QV_SCHEMA_ERROR

}  // namespace qv::feed::aggregate
