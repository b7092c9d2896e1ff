/*
 * Serves zone files from a compressed copy inside the program when the host has none.
 * InstallZoneSource hooks a factory into Abseil's zone loader; for each name the factory tries the
 * host's source, then looks the name up in a sorted table and wraps the matching slice of the
 * unpacked data in a MemorySource. The data is inflated once, on the first request for a zone's
 * contents, and never freed, so views into it stay valid for the life of the process.
 */
#include "gotime/zone_db.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"
#include "gotime/zone_db_data.h"

namespace qv::gotime {
namespace {

namespace cctz = absl::time_internal::cctz;

const zone_db::ZoneEntry* Find(std::string_view name) {
  const zone_db::ZoneEntry* end = zone_db::kZones + zone_db::kZoneCount;
  // Binary search, so the table must stay sorted in plain byte order, as std::string_view
  // compares; an entry out of order could be missed.
  const zone_db::ZoneEntry* it = std::lower_bound(
      zone_db::kZones, end, name,
      [](const zone_db::ZoneEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
  return it != end && std::string_view(it->name) == name ? it : nullptr;
}

// The unpacked zone files; empty when the packed copy does not inflate.
const std::string& Unpacked() {
  static const std::string* data = [] {
    auto* out = new std::string(zone_db::kUnpackedSize, '\0');
    const size_t size =
        ZSTD_decompress(out->data(), out->size(), zone_db::kPacked, zone_db::kPackedSize);
    // A result shorter than the declared size counts as a failure too, since the table's offsets
    // assume the full length.
    if (ZSTD_isError(size) || size != out->size()) out->clear();
    return out;
  }();
  return *data;
}

class MemorySource final : public cctz::ZoneInfoSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  size_t Read(void* ptr, size_t size) override {
    // pos_ never exceeds the data's size, so the subtraction cannot wrap; at the end a read
    // returns 0.
    size = std::min(size, data_.size() - pos_);
    std::memcpy(ptr, data_.data() + pos_, size);
    pos_ += size;
    return size;
  }
  int Skip(size_t offset) override {
    // A skip past the end fails and leaves the position where it was.
    if (offset > data_.size() - pos_) return -1;
    pos_ += offset;
    return 0;
  }
  std::string Version() const override { return zone_db::kVersion; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The host's files first; the copy only for a name they do not have.
std::unique_ptr<cctz::ZoneInfoSource> HostThenEmbedded(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& host) {
  if (std::unique_ptr<cctz::ZoneInfoSource> src = host(name)) return src;
  if (std::optional<std::string_view> data = EmbeddedZone(name)) {
    return std::make_unique<MemorySource>(*data);
  }
  return nullptr;
}

}  // namespace

void InstallZoneSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    absl::time_internal::cctz_extension::zone_info_source_factory = HostThenEmbedded;
  });
}

// Consults only the name table and unpacks nothing. It can therefore be true where EmbeddedZone
// returns nothing because the data did not inflate.
bool HasEmbeddedZone(std::string_view name) { return Find(name) != nullptr; }

std::optional<std::string_view> EmbeddedZone(std::string_view name) {
  const zone_db::ZoneEntry* e = Find(name);
  if (e == nullptr) return std::nullopt;
  const std::string& all = Unpacked();
  // Widened to size_t so the sum of two 32-bit values cannot wrap on a 64-bit build. After a
  // failed unpacking the string is empty and every entry with contents ends here.
  if (size_t{e->offset} + e->size > all.size()) return std::nullopt;
  return std::string_view(all).substr(e->offset, e->size);
}

std::string_view EmbeddedZoneVersion() { return zone_db::kVersion; }

}  // namespace qv::gotime
