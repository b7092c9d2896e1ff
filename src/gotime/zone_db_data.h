#pragma once
// The zone files of the build host, packed by zone_db_gen.py at build time:
// a name table sorted by name, each entry an offset and size in the unpacked
// data, and that data compressed as one zstd frame.

#include <cstddef>
#include <cstdint>

namespace qv::gotime::zone_db {

struct ZoneEntry {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

extern const char kVersion[];
extern const size_t kUnpackedSize;
extern const size_t kPackedSize;
extern const size_t kZoneCount;
extern const ZoneEntry kZones[];
extern const unsigned char kPacked[];

}  // namespace qv::gotime::zone_db
