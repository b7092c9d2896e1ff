#pragma once
// The status line and header fields of a reply, laid out byte for byte as
// Beast's response serializer writes an HTTP/1.1 response after
// keep_alive(keep), prepare_payload() and, on a server that is stopping, a
// later keep_alive(false) — without building Beast's field container, which
// allocates every field. Replies this layout does not cover (see
// PlainLayoutCovers) go through Beast itself.

#include <cstddef>
#include <string>

#include "httpapi/context.h"

namespace qv::httpapi {

// False when Beast would rewrite or refuse what the handler set: a
// Connection, Content-Length or Transfer-Encoding field, a name given twice
// (Beast groups repeats), a name or value too long for its field record, a
// status over 999 or below 0, or a body on a status that takes none.
bool PlainLayoutCovers(int status, const HeaderList& headers, size_t body_size);

// Replaces *out with the header of a covered reply: the fields in their order
// with values trimmed of spaces and tabs, "Connection: close" when !keep
// (moved after the length when `stopping`), then "Content-Length", then the
// blank line.
void LayOutPlainHeader(int status, const HeaderList& headers, size_t body_size, bool keep,
                       bool stopping, std::string* out);

}  // namespace qv::httpapi
