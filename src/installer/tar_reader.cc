/*
 * Reads a tar archive front to back from a ByteSource, without seeking. Next skips what is left of
 * the previous entry, gathers any long-name or PAX headers, and fills a TarEntry from the
 * following ordinary header; Read then hands out that entry's content. The two share remaining_
 * and padding_, which say how far the stream is from the next header block. Every header must pass
 * its checksum before its fields are used.
 */
#include "installer/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::installer {
namespace {

constexpr size_t kBlock = 512;
// ReadSpecial allocates the whole record up front, so this limit bounds the memory that a header's
// size field can demand.
constexpr int64_t kMaxSpecial = 1 << 20;

absl::Status HeaderError() { return absl::DataLossError("archive/tar: invalid tar header"); }
absl::Status UnexpectedEOF() { return absl::DataLossError("unexpected EOF"); }

// A field that fills its whole width has no NUL; find then returns npos and the full length is
// used. The result points into `block` and lives only as long as it does.
std::string_view Field(const char* block, size_t offset, size_t len) {
  std::string_view f(block + offset, len);
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

// Octal with blanks or NULs around it, or GNU base-256 (first byte 0x80).
bool Number(const char* block, size_t offset, size_t len, int64_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(block + offset);
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return false;  // negative or too large
    uint64_t v = 0;
    for (size_t i = 1; i < len; ++i) {
      // Any of the top bits set here would be pushed out or into the sign bit by the shift. Below
      // 2^55 the next byte still fits in 63 bits.
      if (v >> 55) return false;
      v = (v << 8) | p[i];
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
    return true;
  }
  std::string_view s(block + offset, len);
  // The explicit length 2 is needed, as the NUL would otherwise end the set after the blank.
  size_t b = s.find_first_not_of(std::string_view(" \0", 2));
  // A field of only blanks and NULs counts as zero.
  if (b == std::string_view::npos) {
    *out = 0;
    return true;
  }
  s = s.substr(b);
  s = s.substr(0, s.find_first_of(std::string_view(" \0", 2)));
  int64_t v = 0;
  for (char c : s) {
    // INT64_MAX >> 3 is 2^60-1, and eight times that plus 7 is exactly INT64_MAX, so the next
    // digit can't overflow. "0000644" gives 6*64 + 4*8 + 4 = 420.
    if (c < '0' || c > '7' || v > (INT64_MAX >> 3)) return false;
    v = v * 8 + (c - '0');
  }
  *out = v;
  return true;
}

bool ChecksumOK(const char* block) {
  int64_t want;
  if (!Number(block, 148, 8, &want)) return false;
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as blanks, as they did when it was computed. Both sums
    // are kept because some old tar programs added signed chars; the two differ only when bytes
    // above 0x7f occur.
    char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return want == unsigned_sum || want == signed_sum;
}

// PAX records "<len> <key>=<value>\n"; applies path, linkpath and size.
absl::Status ApplyPax(std::string_view data, std::string* path, std::string* linkpath,
                      int64_t* size) {
  while (!data.empty()) {
    size_t sp = data.find(' ');
    uint64_t len;
    // The length covers the whole record, with its own digits, the blank and the newline: "12
    // path=a/b\n" is 12 bytes. Requiring len > sp + 1 keeps the subtraction below from wrapping.
    if (sp == std::string_view::npos || !absl::SimpleAtoi(base::ToAbsl(data.substr(0, sp)), &len) ||
        len <= sp + 1 || len > data.size() || data[len - 1] != '\n') {
      return HeaderError();
    }
    std::string_view record = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    // The first '=' ends the key, so a value may contain more of them. Other keys are passed over,
    // and a repeated key takes its last value.
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) return HeaderError();
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") {
      *path = std::string(value);
    } else if (key == "linkpath") {
      *linkpath = std::string(value);
    } else if (key == "size") {
      if (!absl::SimpleAtoi(base::ToAbsl(value), size) || *size < 0) return HeaderError();
    }
  }
  return absl::OkStatus();
}

}  // namespace

// Loops because a source may return fewer bytes than asked. An end before the first byte is
// reported through clean_eof when the caller passes one; after a partial read it is an error.
absl::Status TarReader::ReadFull(char* buf, size_t n, bool* clean_eof) {
  size_t have = 0;
  while (have < n) {
    absl::StatusOr<size_t> got = in_->Read(buf + have, n - have);
    if (!got.ok()) return got.status();
    if (*got == 0) {
      if (have == 0 && clean_eof != nullptr) {
        *clean_eof = true;
        return absl::OkStatus();
      }
      return UnexpectedEOF();
    }
    have += *got;
  }
  return absl::OkStatus();
}

absl::Status TarReader::Skip(int64_t n) {
  std::array<char, 16 * 1024> buf;
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<int64_t>(n, buf.size()));
    if (absl::Status s = ReadFull(buf.data(), k, nullptr); !s.ok()) return s;
    n -= static_cast<int64_t>(k);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> TarReader::ReadSpecial(int64_t size) {
  if (size > kMaxSpecial) return HeaderError();
  std::string data(static_cast<size_t>(size), '\0');
  if (absl::Status s = ReadFull(data.data(), data.size(), nullptr); !s.ok()) return s;
  // Content is padded to full blocks: 700 bytes leave 188 in the second block, so 324 are skipped;
  // a multiple of 512 skips none.
  if (absl::Status s = Skip((kBlock - size % kBlock) % kBlock); !s.ok()) return s;
  return data;
}

absl::StatusOr<bool> TarReader::Next(TarEntry* entry) {
  if (absl::Status s = Skip(remaining_ + padding_); !s.ok()) return s;
  remaining_ = padding_ = 0;
  // These values belong to the next ordinary entry only. Being local, they can't leak into a later
  // one.
  std::string long_name, long_link, pax_path, pax_link;
  int64_t pax_size = -1;
  bool have_long_name = false, have_long_link = false, have_pax = false;
  for (;;) {
    char block[kBlock];
    bool eof = false;
    if (absl::Status s = ReadFull(block, kBlock, &eof); !s.ok()) return s;
    if (eof) {
      // An extension header must be followed by the entry it describes, so a stream ending here is
      // cut short.
      if (have_long_name || have_long_link || have_pax) return UnexpectedEOF();
      return false;
    }
    if (std::all_of(block, block + kBlock, [](char c) { return c == 0; })) {
      // The end marker is two zero blocks; one at the very end also ends it.
      bool eof2 = false;
      if (absl::Status s = ReadFull(block, kBlock, &eof2); !s.ok()) return s;
      if (eof2 || std::all_of(block, block + kBlock, [](char c) { return c == 0; })) return false;
      return HeaderError();
    }
    if (!ChecksumOK(block)) return HeaderError();
    int64_t size, mode;
    if (!Number(block, 124, 12, &size) || !Number(block, 100, 8, &mode)) return HeaderError();
    char type = block[156];
    if (type == 'L' || type == 'K' || type == 'x') {
      absl::StatusOr<std::string> data = ReadSpecial(size);
      if (!data.ok()) return data.status();
      if (type == 'x') {
        have_pax = true;
        if (absl::Status s = ApplyPax(*data, &pax_path, &pax_link, &pax_size); !s.ok()) return s;
      } else {
        // The stored name may end with a NUL, which isn't part of it.
        std::string text = data->substr(0, data->find('\0'));
        (type == 'L' ? long_name : long_link) = std::move(text);
        (type == 'L' ? have_long_name : have_long_link) = true;
      }
      continue;
    }
    entry->type = type == '\0' ? '0' : type;
    entry->mode = mode;
    entry->size = size;
    entry->name = std::string(Field(block, 0, 100));
    entry->linkname = std::string(Field(block, 157, 100));
    // Only the POSIX magic has the NUL in sixth place. GNU's older format has a blank there and
    // uses the prefix area differently, so it isn't joined.
    if (std::string_view(block + 257, 6) == std::string_view("ustar\0", 6)) {
      std::string_view prefix = Field(block, 345, 155);
      if (!prefix.empty()) entry->name = absl::StrCat(base::ToAbsl(prefix), "/", entry->name);
    }
    // Later assignments win: PAX over GNU long names over the header's own fields.
    if (have_long_name) entry->name = long_name;
    if (have_long_link) entry->linkname = long_link;
    if (!pax_path.empty()) entry->name = pax_path;
    if (!pax_link.empty()) entry->linkname = pax_link;
    if (pax_size >= 0) entry->size = pax_size;
    // Links, devices, directories and pipes carry no content.
    if (entry->type >= '1' && entry->type <= '6') entry->size = 0;
    // Set from the final size, after the PAX override and the reset for types without content;
    // otherwise the next header would be sought at the wrong place.
    remaining_ = entry->size;
    padding_ = (kBlock - entry->size % kBlock) % kBlock;
    return true;
  }
}

absl::StatusOr<size_t> TarReader::Read(char* buf, size_t n) {
  if (remaining_ == 0) return 0;
  // Capped at the entry's end so that a large buffer never takes in padding or the next header.
  // Fewer bytes than asked may come back.
  size_t k = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
  absl::StatusOr<size_t> got = in_->Read(buf, k);
  if (!got.ok()) return got.status();
  if (*got == 0) return UnexpectedEOF();
  remaining_ -= static_cast<int64_t>(*got);
  return *got;
}

}  // namespace qv::installer
