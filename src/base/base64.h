#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as the line protocol's
// binary values and JSON byte values use it. Decoding skips CR and LF anywhere, requires correct
// padding and accepts non-zero trailing bits, the lenient reading that
// senders of such bodies expect.

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::base::base64 {

void Append(std::string& out, std::string_view bytes);

// Appends the decoded bytes of `text` to *out; on failure the error reads
// "illegal base64 data at input byte N" and *out is left as it was.
absl::Status Decode(std::string_view text, std::string* out);

}  // namespace qv::base::base64
