#pragma once
// The installer reads archives through the pull streams of base.

#include <string_view>

#include "base/byte_source.h"

namespace qv::installer {

using base::ByteSource;
using base::FdSource;
using base::StringSource;

// Writes all of data to fd (retrying short writes); false with errno set on
// failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace qv::installer
