#pragma once
// Pieces of the records' debugging texts shared by the point records.

#include <string>
#include <string_view>

namespace qv::point::text {

// "[1 2 3]": the decimal byte values.
std::string BytesList(std::string_view b);
// Go-literal byte string: "[]byte{0x1, 0x2}", "[]byte(nil)" when absent.
std::string BytesLiteral(const std::string* b);

// Joins "&<name>{" , the rendered element texts each followed by "," and "}".
template <typename L, typename Fn>
std::string List(std::string_view open, const L& list, Fn&& render) {
  std::string out(open);
  for (const auto& e : list) {
    out += render(e);
    out += ',';
  }
  out += '}';
  return out;
}

}  // namespace qv::point::text
