#pragma once
// Whether file content counts as text: empty content does; otherwise the
// media type that the content-sniffing algorithm of the MIME Sniffing
// standard gives for the first 512 bytes must be a text/ type.

#include <string_view>

namespace qv::inputs::hostobject {

bool IsTextFile(std::string_view content);

}  // namespace qv::inputs::hostobject
