#pragma once
// Number literals: an integer when the text reads as a signed 64-bit integer
// in the base its prefix names (0x hexadecimal, a leading 0 octal, else
// decimal), else a 64-bit float, else an error text of the form
// `strconv.ParseFloat: parsing "1e400": value out of range`.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qv::script {

struct NumberError {
  std::string message;
};

std::variant<int64_t, double, NumberError> ParseNumberLiteral(std::string_view text);

}  // namespace qv::script
