/*
 * Converts DataPacket and DataBatch to and from protobuf wire bytes, compares them and prints them
 * for debugging. Encoding has two halves that must agree: Size counts the bytes, and WriteBack
 * produces them from the end of the buffer towards the front. Unmarshal goes the other way, one
 * tag at a time, storing known fields and skipping the rest. A batch hands each nested packet to
 * the packet's own methods, so a new packet field has to be added to Size, WriteBack, Unmarshal,
 * Equal and both text forms.
 */
#include "feed/aggregate/tsdata.h"

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "feed/aggregate/wire_util.h"
#include "point/compact.h"
#include "point/text.h"

namespace qv::feed::aggregate {

using internal::ReadTag;
using internal::Schema;
using point::wire::BackWriter;
using point::wire::Reader;
using point::wire::Tag;

namespace {

constexpr Schema kSchema = Schema::kTsdata;
// What the debug texts show in place of a token that is set.
constexpr char kTokenMask[] = "******";

// The mask has a fixed length, so the text tells whether a token is set but not how long it is.
const char* MaskedToken(const std::string& token) { return token.empty() ? "" : kTokenMask; }

// Zero is the default and takes no bytes. A negative value becomes a large unsigned one, so -1
// needs a ten-byte varint plus its key.
size_t SignedSize(int64_t v) {
  return v == 0 ? 0 : internal::VarintFieldSize(static_cast<uint64_t>(v));
}
void WriteSigned(BackWriter& w, uint8_t key, int64_t v) {
  internal::WriteVarintField(w, key, static_cast<uint64_t>(v));
}

}  // namespace

// Without a callback the payload is not looked at, so even a malformed one gives OK. An absent
// payload is walked as an empty one.
absl::Status DataPacket::WalkRawPBPoints(const std::function<bool(std::string_view)>& fn) const {
  if (!fn) return absl::OkStatus();
  return point::WalkPBPointsPayload(points_payload.value_or(""), fn);
}

size_t DataPacket::Size() const {
  size_t n = 0;
  if (group_id_hash != 0) n += internal::VarintFieldSize(group_id_hash);
  n += internal::StringFieldSize(raw_group_id) + internal::StringFieldSize(token) +
       internal::StringFieldSize(source) + internal::StringFieldSize(data_type);
  n += SignedSize(config_version);
  // One byte for the key and one for the value 1.
  if (has_error) n += 2;
  n += internal::StringFieldSize(group_key);
  n += SignedSize(point_count) + SignedSize(trace_start_time_unix_nano) +
       SignedSize(trace_end_time_unix_nano);
  // A payload that is present but empty adds nothing, so after a round trip it comes back as
  // absent.
  if (points_payload) n += internal::StringFieldSize(*points_payload);
  n += SignedSize(max_point_time_unix_nano);
  return n;
}

// Fields go from the highest number to the lowest, because the buffer is filled backwards and the
// result must read in rising order. Each key byte is the field number shifted left by three, plus
// the wire type: 0x68 is field 13 as a varint, 0x62 is field 12 as length-delimited bytes.
void DataPacket::WriteBack(BackWriter& w) const {
  WriteSigned(w, 0x68, max_point_time_unix_nano);
  if (points_payload) internal::WriteStringField(w, 0x62, *points_payload);
  WriteSigned(w, 0x58, trace_end_time_unix_nano);
  WriteSigned(w, 0x50, trace_start_time_unix_nano);
  WriteSigned(w, 0x48, point_count);
  internal::WriteStringField(w, 0x42, group_key);
  if (has_error) {
    // The value goes in before its key, so the finished bytes read 38 01.
    w.Byte(1);
    w.Byte(0x38);
  }
  WriteSigned(w, 0x30, config_version);
  internal::WriteStringField(w, 0x2a, data_type);
  internal::WriteStringField(w, 0x22, source);
  internal::WriteStringField(w, 0x1a, token);
  internal::WriteStringField(w, 0x12, raw_group_id);
  internal::WriteVarintField(w, 0x08, group_id_hash);
}

// Merges into the current contents and does not clear them first: fields missing from the input
// keep their old values, and a repeated singular field takes the last one. After an error, the
// fields read before it stay changed.
absl::Status DataPacket::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "DataPacket", &t));
    std::string_view b;
    uint64_t v;
    // Texts by field number; numbers below.
    std::string* text = nullptr;
    const char* text_member = nullptr;
    int64_t* number = nullptr;
    const char* number_member = nullptr;
    // Plain text and int64 fields just pick a target and a name for error messages, then break to
    // the shared read below the switch. Fields needing their own conversion are read in their case
    // and use continue, since falling through with both pointers null would write through a null
    // number.
    switch (t.field) {
      case 1:
        QV_RETURN_IF_ERROR(
            internal::ReadVarintMember(kSchema, r, t, "GroupIdHash", &group_id_hash));
        continue;
      case 2:
        text = &raw_group_id, text_member = "RawGroupId";
        break;
      case 3:
        text = &token, text_member = "Token";
        break;
      case 4:
        text = &source, text_member = "Source";
        break;
      case 5:
        text = &data_type, text_member = "DataType";
        break;
      case 8:
        text = &group_key, text_member = "GroupKey";
        break;
      case 6:
        number = &config_version, number_member = "ConfigVersion";
        break;
      case 10:
        number = &trace_start_time_unix_nano, number_member = "TraceStartTimeUnixNano";
        break;
      case 11:
        number = &trace_end_time_unix_nano, number_member = "TraceEndTimeUnixNano";
        break;
      case 13:
        number = &max_point_time_unix_nano, number_member = "MaxPointTimeUnixNano";
        break;
      case 7:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "HasError", &v));
        // Any nonzero varint counts as true, not just 1.
        has_error = v != 0;
        continue;
      case 9:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "PointCount", &v));
        // Keeps the low 32 bits. A count of -1 travels as a 64-bit value with all bits set, is cut
        // to 0xffffffff and becomes -1 again.
        point_count = static_cast<int32_t>(static_cast<uint32_t>(v));
        continue;
      case 12:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "PointsPayload", &b));
        // Copies the bytes, so the packet does not depend on the input buffer. A field of length
        // zero still makes the payload present.
        points_payload.emplace(b);
        continue;
      default:
        // Unknown fields are passed over and not kept, so encoding the packet again drops them.
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
        continue;
    }
    if (text != nullptr) {
      QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, text_member, &b));
      text->assign(b);
    } else {
      QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, number_member, &v));
      *number = static_cast<int64_t>(v);
    }
  }
  return r.Finish();
}

bool DataPacket::Equal(const DataPacket& o) const {
  return group_id_hash == o.group_id_hash && raw_group_id == o.raw_group_id && token == o.token &&
         source == o.source && data_type == o.data_type && config_version == o.config_version &&
         has_error == o.has_error && group_key == o.group_key && point_count == o.point_count &&
         trace_start_time_unix_nano == o.trace_start_time_unix_nano &&
         trace_end_time_unix_nano == o.trace_end_time_unix_nano &&
         points_payload.value_or("") == o.points_payload.value_or("") &&
         max_point_time_unix_nano == o.max_point_time_unix_nano;
}

// Texts are printed without quotes and the payload as decimal bytes, such as [10 0]. The token
// goes through MaskedToken here and in LiteralString, and must do so in any further text form.
std::string DataPacket::String() const {
  return absl::StrCat("&DataPacket{GroupIdHash:", group_id_hash, ",RawGroupId:", raw_group_id,
                      ",Token:", MaskedToken(token), ",Source:", source, ",DataType:", data_type,
                      ",ConfigVersion:", config_version, ",HasError:", has_error ? "true" : "false",
                      ",GroupKey:", group_key, ",PointCount:", point_count,
                      ",TraceStartTimeUnixNano:", trace_start_time_unix_nano,
                      ",TraceEndTimeUnixNano:", trace_end_time_unix_nano,
                      ",PointsPayload:", point::text::BytesList(points_payload.value_or("")),
                      ",MaxPointTimeUnixNano:", max_point_time_unix_nano, ",}");
}

// Texts are quoted here. The payload is passed as a pointer that is null when absent, so the
// printer can tell absent from empty, which String cannot.
std::string DataPacket::LiteralString() const {
  return absl::StrCat(
      "&aggregate.DataPacket{GroupIdHash: ", group_id_hash,
      ",\nRawGroupId: ", base::Quote(raw_group_id), ",\nToken: ", base::Quote(MaskedToken(token)),
      ",\nSource: ", base::Quote(source), ",\nDataType: ", base::Quote(data_type),
      ",\nConfigVersion: ", config_version, ",\nHasError: ", has_error ? "true" : "false",
      ",\nGroupKey: ", base::Quote(group_key), ",\nPointCount: ", point_count,
      ",\nTraceStartTimeUnixNano: ", trace_start_time_unix_nano,
      ",\nTraceEndTimeUnixNano: ", trace_end_time_unix_nano,
      ",\nPointsPayload: ", point::text::BytesLiteral(points_payload ? &*points_payload : nullptr),
      ",\nMaxPointTimeUnixNano: ", max_point_time_unix_nano, ",\n}");
}

// ---- DataBatch ----

size_t DataBatch::Size() const {
  size_t n = internal::StringFieldSize(collector_id);
  // Each packet counts even when it encodes to nothing: an empty one still takes a key and a zero
  // length, the bytes 12 00.
  for (const auto& p : packets) n += point::wire::SizeBytesField(p.Size());
  return n;
}

void DataBatch::WriteBack(BackWriter& w) const {
  // Walks the packets from last to first, so that they come out in list order in a buffer filled
  // from the end.
  for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
    point::wire::NestedField(w, 0x12, *it);
  }
  internal::WriteStringField(w, 0x0a, collector_id);
}

// The collector id is replaced, but packets are appended, so decoding twice into one object keeps
// the packets of both inputs.
absl::Status DataBatch::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "DataBatch", &t));
    std::string_view b;
    switch (t.field) {
      case 1:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "CollectorId", &b));
        collector_id.assign(b);
        break;
      case 2:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "Packets", &b));
        // The packet joins the list before it is decoded, so after an error inside it the partly
        // filled packet remains as the last element.
        packets.emplace_back();
        QV_RETURN_IF_ERROR(packets.back().Unmarshal(b));
        break;
      default:
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

// Order counts: the same packets in another sequence are not equal.
bool DataBatch::Equal(const DataBatch& o) const {
  if (collector_id != o.collector_id || packets.size() != o.packets.size()) return false;
  for (size_t i = 0; i < packets.size(); i++) {
    if (!packets[i].Equal(o.packets[i])) return false;
  }
  return true;
}

std::string DataBatch::String() const {
  return absl::StrCat(
      "&DataBatch{CollectorId:", collector_id, ",Packets:",
      point::text::List("[]*DataPacket{", packets, [](const DataPacket& p) { return p.String(); }),
      ",}");
}

std::string DataBatch::LiteralString() const {
  std::string out =
      absl::StrCat("&aggregate.DataBatch{CollectorId: ", base::Quote(collector_id), ",\n");
  // An empty list is left out completely here, while String always prints its Packets member.
  if (!packets.empty()) {
    absl::StrAppend(&out,
                    point::text::List("Packets: []*aggregate.DataPacket{", packets,
                                      [](const DataPacket& p) { return p.LiteralString(); }),
                    ",\n");
  }
  return out + "}";
}

}  // namespace qv::feed::aggregate
