#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::base {

// The bytes of `text` without a copy: valid only while the text lives, and
// never to be written through.
inline std::span<const uint8_t> ToUnsafeBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace qv::base
