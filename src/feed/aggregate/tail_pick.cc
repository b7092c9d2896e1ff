// Grouping points into tail-sampling packets: spans by trace id, logging and
// RUM points by the value of a group key.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/go_float.h"
#include "base/saturate.h"
#include "feed/aggregate/logger.h"
#include "feed/aggregate/rules.h"
#include "feed/aggregate/tail_sampling.h"
#include "point/compact.h"

namespace qv::feed::aggregate {

namespace {

// Capacity set aside for each new packet's payload, so that the first appends need not grow the
// buffer; a longer payload still grows past it.
constexpr size_t kInitialPayload = 256;

// A value as a log line shows it: texts bare, numbers in their shortest
// form, byte strings as their byte values.
std::string ValueText(const point::PlainValue& v) {
  // One overload for each kind of value. Lists and maps call ValueText again for their elements,
  // so a map from k to the list 1, 2 prints as map[k:[1 2]].
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return absl::StrCat(i); }
    std::string operator()(uint64_t u) const { return absl::StrCat(u); }
    std::string operator()(double d) const { return base::FormatFloatV(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const point::Bytes& b) const {
      return absl::StrCat("[",
                          absl::StrJoin(b.data, " ",
                                        [](std::string* out, char c) {
                                          // The unsigned type makes each byte print as a number
                                          // from 0 to 255: the two bytes 0x61 0xff give [97 255].
                                          absl::StrAppend(out, static_cast<unsigned char>(c));
                                        }),
                          "]");
    }
    std::string operator()(const point::PlainList& l) const {
      return absl::StrCat(
          "[",
          absl::StrJoin(l, " ", [](std::string* out, const auto& e) { out->append(ValueText(e)); }),
          "]");
    }
    std::string operator()(const point::PlainMap& m) const {
      return absl::StrCat("map[",
                          absl::StrJoin(m, " ",
                                        [](std::string* out, const auto& kv) {
                                          absl::StrAppend(out, kv.first, ":", ValueText(kv.second));
                                        }),
                          "]");
    }
  };
  return std::visit(Visitor{}, v.v);
}

// The group text of a value; empty for kinds that have none.
std::string FieldToString(const point::PlainValue& v) {
  // The kind of the value is lost here: the text "7", the signed 7 and the unsigned 7 all give "7"
  // and so land in the same group.
  if (const auto* s = std::get_if<std::string>(&v.v)) return *s;
  if (const auto* b = std::get_if<point::Bytes>(&v.v)) return b->data;
  if (const auto* i = std::get_if<int64_t>(&v.v)) return absl::StrCat(*i);
  if (const auto* u = std::get_if<uint64_t>(&v.v)) return absl::StrCat(*u);
  // Format 'f' with precision -1 writes all digits and no exponent, so 1e21 groups under
  // "1000000000000000000000".
  if (const auto* d = std::get_if<double>(&v.v)) return base::FormatFloat(*d, 'f', -1);
  if (const auto* b = std::get_if<bool>(&v.v)) return *b ? "true" : "false";
  // Null, list and map values end here. PickByGroupKey reads the empty text as "no group" and puts
  // the point into rest.
  return "";
}

// Finds the packet of a group or creates it. The identifying members are written once, on
// creation, and later points of the group leave them alone. The returned reference is the map's
// own slot, which stays valid while other groups are inserted.
std::shared_ptr<DataPacket>& PacketOf(PacketTable& table, std::string_view group,
                                      std::string_view source, point::Category cat) {
  uint64_t hash = HashTraceID(group);
  // operator[] inserts a null pointer for a hash it has not seen, and the null test below
  // recognises a new group by it.
  std::shared_ptr<DataPacket>& packet = table[hash];
  if (!packet) {
    packet = std::make_shared<DataPacket>();
    packet->group_id_hash = hash;
    packet->raw_group_id = std::string(group);
    packet->source = std::string(source);
    packet->data_type = std::string(point::String(cat));
    // emplace gives the optional payload a value. AppendPointPayload dereferences it without a
    // check, so this has to happen before the first append.
    packet->points_payload.emplace().reserve(kInitialPayload);
  }
  return packet;
}

// Adds one point to the payload and keeps the summary members in step with it. The packet must
// come from PacketOf, which sets up the payload.
void AppendPointPayload(DataPacket& packet, const point::Point& pt) {
  point::AppendPointToPBPointsPayload(*packet.points_payload, &pt);
  packet.point_count++;
  if (pt.UnixNano() > packet.max_point_time_unix_nano) {
    packet.max_point_time_unix_nano = pt.UnixNano();
  }
  // Only a tag counts, not a field of the same name. The flag is never cleared, so one error point
  // marks the whole group.
  if (pt.KVs().GetTag("status") == "error") packet.has_error = true;
}

}  // namespace

uint64_t HashTraceID(std::string_view text) {
  // The start value is also the hash of the empty text, since the loop then does not run.
  uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : text) {
    // c is unsigned, so a byte of 0x80 or more changes only the low eight bits here; a
    // sign-extended one would flip the upper bits too and give another hash.
    h ^= c;
    h *= 0x100000001b3;
  }
  return h;
}

PacketTable PickTrace(std::string_view source, const std::vector<point::PointRef>& pts,
                      int64_t version, std::vector<point::PointRef>* unplaced) {
  PacketTable table;
  for (const auto& pt : pts) {
    // A null reference is skipped silently: it joins no packet and is not put into unplaced.
    if (!pt) continue;
    point::PlainValue id = pt->Get("trace_id");
    const auto* text = std::get_if<std::string>(&id.v);
    // Only the kind is tested. An empty text is a valid id with a packet of its own, while the
    // integer 7 is logged and left out.
    if (text == nullptr) {
      Log()->Errorf("invalid trace_id:%s", ValueText(id));
      if (unplaced != nullptr) unplaced->push_back(pt);
      continue;
    }
    std::shared_ptr<DataPacket>& packet = PacketOf(table, *text, source, point::Category::kTracing);
    packet->config_version = version;
    AppendPointPayload(*packet, *pt);
    auto [start, duration] = GetTime(*pt);
    // Span times come from outside: a sum past the range stops at its end.
    const int64_t end = base::SaturatingAdd(start, duration);
    // Zero marks a bound not set yet, so the first span sets both. Spans of 100 to 110 and 50 to
    // 150 microseconds give a start of 50000 and an end of 150000 nanoseconds.
    if (packet->trace_start_time_unix_nano == 0 || start < packet->trace_start_time_unix_nano) {
      packet->trace_start_time_unix_nano = start;
    }
    if (packet->trace_end_time_unix_nano == 0 || end > packet->trace_end_time_unix_nano) {
      packet->trace_end_time_unix_nano = end;
    }
  }
  return table;
}

GroupPick PickByGroupKey(std::string_view group_key, std::string_view source,
                         const std::vector<point::PointRef>& pts, point::Category cat) {
  GroupPick out;
  for (const auto& pt : pts) {
    if (!pt) continue;
    std::string group = FieldToString(pt->Get(group_key));
    // Covers a missing key, an empty text and the kinds without a group text. Unlike PickTrace,
    // nothing is logged; the caller gets these points back in rest.
    if (group.empty()) {
      out.rest.push_back(pt);
      continue;
    }
    std::shared_ptr<DataPacket>& packet = PacketOf(out.packets, group, source, cat);
    // Set only on this path, so trace packets keep an empty group_key.
    packet->group_key = std::string(group_key);
    AppendPointPayload(*packet, *pt);
  }
  return out;
}

GroupPick PickLogging(const LoggingGroupDimension& dim, std::string_view source,
                      const std::vector<point::PointRef>& pts) {
  return PickByGroupKey(dim.GroupKey, source, pts, point::Category::kLogging);
}

GroupPick PickRUM(const RUMGroupDimension& dim, std::string_view source,
                  const std::vector<point::PointRef>& pts) {
  return PickByGroupKey(dim.GroupKey, source, pts, point::Category::kRUM);
}

}  // namespace qv::feed::aggregate
