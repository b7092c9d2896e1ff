#pragma once
// JSON text read the way Go's encoding/json reads it into generic values:
// one value, white space around it allowed; every number a 64-bit float (a
// number outside the float range fails the decode); each byte of a string
// that is not valid UTF-8, and each lone surrogate escape, becomes U+FFFD; in
// an object a later duplicate key replaces the earlier one (the handler sees
// both). Nesting deeper than kMaxJsonDepth levels fails instead of exhausting
// the stack: the reader itself keeps no recursion.
//
// ValidGoJson is json.Valid: the same grammar, without the float range check.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::gotext {

inline constexpr int kMaxJsonDepth = 1000;

// Receives a value's parts in document order; a key comes before its value.
class GoJsonHandler {
 public:
  virtual ~GoJsonHandler() = default;
  virtual void Null() = 0;
  virtual void Bool(bool v) = 0;
  virtual void Number(double v) = 0;
  virtual void String(std::string v) = 0;
  virtual void BeginObject() = 0;
  virtual void Key(std::string key) = 0;
  virtual void EndObject() = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
};

// A failure may come after some parts were handed over; the handler's
// partial result is then to be dropped.
absl::Status ReadGoJson(std::string_view text, GoJsonHandler* handler);
bool ValidGoJson(std::string_view text);

}  // namespace qv::gotext
