#pragma once
// Module textproc: text processing for data that inputs and scripts read:
// charset decoding (tables from gen_charset_tables.py), SQL obfuscation and
// User-Agent parsing. Depends on base and third-party libraries only.
//
// Decoding of GBK, GB18030, UTF-16 (either byte order) and UTF-8 texts into
// UTF-8. Bytes that do not form a character become U+FFFD and decoding goes
// on, the way Python's codecs decode with errors="replace" (the tables come
// from them: gen_charset_tables.py beside this file). A cut multi-byte
// sequence at the end of the text gives one U+FFFD for what is left. UTF-16
// keeps a byte-order mark as U+FEFF; UTF-8 replaces each invalid byte.

#include <string>
#include <string_view>

namespace qv::textproc {

enum class Charset { kGBK, kGB18030, kUTF16LE, kUTF16BE, kUTF8 };

std::string DecodeCharset(Charset charset, std::string_view bytes);

}  // namespace qv::textproc
