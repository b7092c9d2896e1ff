#pragma once
// Unique, time-ordered ids with a prefix: XID("iu_") is "iu_" followed by 20
// characters of 0-9a-v. The id is 12 bytes: seconds since the Unix epoch (4,
// big-endian), a machine identifier (3), the process id (2) and a counter (3)
// that starts at a random value and grows by one per id. The text is the
// bytes in base 32 with the alphabet "0123456789abcdefghijklmnopqrstuv" and no
// padding, so ids made in a later second sort after earlier ones. Safe to call
// from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

using RawXID = std::array<uint8_t, 12>;

std::string XID(std::string_view prefix);

// A new id stamped with the given second (XID uses the current one).
RawXID NewRawXID(uint32_t unix_seconds);

// The 20-character text of an id.
std::string EncodeXID(const RawXID& id);

}  // namespace qv::base
