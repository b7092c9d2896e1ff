// libprotobuf as the oracle of the hand-written remote-write decoder: random
// requests serialised by libprotobuf (through a schema built here, with
// unknown fields mixed in) must decode to the same series, labels and
// samples.

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/unknown_field_set.h>

#include <bit>
#include <random>
#include <string>

#include "prom/remote_write.h"

namespace qv::prom {
namespace {

namespace pb = google::protobuf;

// Appends one field to m, which owns it. type_name is given for message fields alone and starts
// with a dot, which marks a full name including the package; it is resolved in BuildFile, so
// TimeSeries can be named before it is added.
void AddField(pb::DescriptorProto* m, const char* name, int number, pb::FieldDescriptorProto::Type t,
              bool repeated, const char* type_name = nullptr) {
  pb::FieldDescriptorProto* f = m->add_field();
  f->set_name(name);
  f->set_number(number);
  f->set_type(t);
  f->set_label(repeated ? pb::FieldDescriptorProto::LABEL_REPEATED
                        : pb::FieldDescriptorProto::LABEL_OPTIONAL);
  if (type_name) f->set_type_name(type_name);
}

// The remote-write schema; label texts as bytes so that any byte string
// round-trips.
const pb::FileDescriptor* Schema(pb::DescriptorPool* pool) {
  pb::FileDescriptorProto file;
  file.set_name("remote_oracle.proto");
  file.set_package("oracle");
  // Under proto3 a plain field that holds its default, such as an empty name or a 0 timestamp, is
  // left off the wire, so the decoder also meets records with absent members.
  file.set_syntax("proto3");
  using T = pb::FieldDescriptorProto;
  pb::DescriptorProto* wr = file.add_message_type();
  wr->set_name("WriteRequest");
  AddField(wr, "timeseries", 1, T::TYPE_MESSAGE, true, ".oracle.TimeSeries");
  pb::DescriptorProto* ts = file.add_message_type();
  ts->set_name("TimeSeries");
  AddField(ts, "labels", 1, T::TYPE_MESSAGE, true, ".oracle.Label");
  AddField(ts, "samples", 2, T::TYPE_MESSAGE, true, ".oracle.Sample");
  pb::DescriptorProto* l = file.add_message_type();
  l->set_name("Label");
  AddField(l, "name", 1, T::TYPE_BYTES, false);
  AddField(l, "value", 2, T::TYPE_BYTES, false);
  pb::DescriptorProto* s = file.add_message_type();
  s->set_name("Sample");
  AddField(s, "value", 1, T::TYPE_DOUBLE, false);
  AddField(s, "timestamp", 2, T::TYPE_INT64, false);
  return pool->BuildFile(file);
}

// Messages from New rely on the factory and the pool behind it, so an Oracle must outlive them;
// the tests declare it first, which destroys it last.
class Oracle {
 public:
  Oracle() : file_(Schema(&pool_)), factory_(&pool_) {}
  const pb::Descriptor* Type(const char* name) const { return file_->FindMessageTypeByName(name); }
  std::unique_ptr<pb::Message> New(const char* name) {
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(Type(name))->New());
  }

 private:
  // Declaration order counts: members are built from top to bottom and destroyed in reverse, and
  // both file_ and factory_ need a live pool_.
  pb::DescriptorPool pool_;
  const pb::FileDescriptor* file_;
  pb::DynamicMessageFactory factory_;
};

// Lengths run from 0 to max_len inclusive, and the bytes may be zero or break UTF-8, which the
// schema's bytes type permits.
std::string RandomBytes(std::mt19937_64& rng, int max_len) {
  std::string s(rng() % (max_len + 1), '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// About one call in three adds a field the schema lacks, which the decoder has to skip without
// disturbing its neighbours.
void MaybeUnknown(std::mt19937_64& rng, pb::Message* m) {
  if (rng() % 3 != 0) return;
  pb::UnknownFieldSet* u = m->GetReflection()->MutableUnknownFields(m);
  // Numbers run from 3 to 1002, clear of the schema's 1 and 2. From 16 up the key needs more than
  // one byte, as 16 << 3 is 128.
  const int number = 3 + static_cast<int>(rng() % 1000);
  switch (rng() % 5) {
    case 0: u->AddVarint(number, rng()); break;
    case 1: u->AddFixed64(number, rng()); break;
    case 2: u->AddFixed32(number, static_cast<uint32_t>(rng())); break;
    case 3: u->AddLengthDelimited(number, RandomBytes(rng, 20)); break;
    // A group has no length prefix, so it is skipped by reading on to its end marker; the varint
    // inside gives the decoder something to step over on the way.
    default: u->AddGroup(number)->AddVarint(number + 1, rng()); break;
  }
}

TEST(RemoteWriteOracle, RandomRequestsDecodeAsLibprotobufWroteThem) {
  Oracle o;
  std::mt19937_64 rng(53);
  // Lives outside the loop so that a round can decode into a record that earlier rounds filled;
  // Reset must then clear the old series, or the size check fails.
  WriteRequest wr;
  for (int round = 0; round < 300; ++round) {
    auto req = o.New("WriteRequest");
    const pb::Reflection* rr = req->GetReflection();
    const pb::FieldDescriptor* ts_f = o.Type("WriteRequest")->FindFieldByName("timeseries");
    const pb::Descriptor* ts_t = o.Type("TimeSeries");
    const pb::Descriptor* l_t = o.Type("Label");
    const pb::Descriptor* s_t = o.Type("Sample");
    const int n_series = static_cast<int>(rng() % 8);
    for (int i = 0; i < n_series; ++i) {
      pb::Message* ts = rr->AddMessage(req.get(), ts_f);
      const pb::Reflection* tr = ts->GetReflection();
      for (int j = static_cast<int>(rng() % 6); j > 0; --j) {
        pb::Message* l = tr->AddMessage(ts, ts_t->FindFieldByName("labels"));
        l->GetReflection()->SetString(l, l_t->FindFieldByName("name"), RandomBytes(rng, 12));
        l->GetReflection()->SetString(l, l_t->FindFieldByName("value"), RandomBytes(rng, 30));
        MaybeUnknown(rng, l);
      }
      for (int j = static_cast<int>(rng() % 6); j > 0; --j) {
        pb::Message* s = tr->AddMessage(ts, ts_t->FindFieldByName("samples"));
        s->GetReflection()->SetDouble(s, s_t->FindFieldByName("value"),
                                      std::bit_cast<double>(rng()));
        // The shift varies the magnitude: by 0 it leaves the full value, by 63 just 0 or -1.
        // Negative values stay negative and take ten varint bytes.
        s->GetReflection()->SetInt64(s, s_t->FindFieldByName("timestamp"),
                                     static_cast<int64_t>(rng()) >> (rng() % 64));
        MaybeUnknown(rng, s);
      }
      MaybeUnknown(rng, ts);
    }
    MaybeUnknown(rng, req.get());
    std::string body;
    ASSERT_TRUE(req->SerializeToString(&body));

    // Half the rounds reuse the record after a reset.
    if (round % 2) wr = WriteRequest();
    wr.Reset();
    ASSERT_TRUE(wr.Unmarshal(body).ok()) << "round " << round;
    ASSERT_EQ(wr.Timeseries().size(), static_cast<size_t>(n_series));
    for (int i = 0; i < n_series; ++i) {
      const pb::Message& ts = rr->GetRepeatedMessage(*req, ts_f, i);
      const pb::Reflection* tr = ts.GetReflection();
      const TimeSeries& got = wr.Timeseries()[i];
      const auto* labels_f = ts_t->FindFieldByName("labels");
      const auto* samples_f = ts_t->FindFieldByName("samples");
      // Sizes are asserted first, so the loops below index within both sides.
      ASSERT_EQ(wr.Labels(got).size(), static_cast<size_t>(tr->FieldSize(ts, labels_f)));
      ASSERT_EQ(wr.Samples(got).size(), static_cast<size_t>(tr->FieldSize(ts, samples_f)));
      for (size_t j = 0; j < wr.Labels(got).size(); ++j) {
        const pb::Message& l = tr->GetRepeatedMessage(ts, labels_f, static_cast<int>(j));
        // field(0) is a position in the order Schema added the fields, not a field number: name is
        // at 0 though its number is 1.
        EXPECT_EQ(wr.Labels(got)[j].Name, l.GetReflection()->GetString(l, l_t->field(0)));
        EXPECT_EQ(wr.Labels(got)[j].Value, l.GetReflection()->GetString(l, l_t->field(1)));
      }
      for (size_t j = 0; j < wr.Samples(got).size(); ++j) {
        const pb::Message& s = tr->GetRepeatedMessage(ts, samples_f, static_cast<int>(j));
        // The values come from random bits, so one may be NaN, which does not equal itself;
        // comparing bits also catches a changed NaN payload or a lost sign of zero.
        EXPECT_EQ(std::bit_cast<uint64_t>(wr.Samples(got)[j].Value),
                  std::bit_cast<uint64_t>(s.GetReflection()->GetDouble(s, s_t->field(0))));
        EXPECT_EQ(wr.Samples(got)[j].Timestamp, s.GetReflection()->GetInt64(s, s_t->field(1)));
      }
    }
  }
}

// Truncations of a valid body: libprotobuf and the decoder agree on which
// ones parse.
TEST(RemoteWriteOracle, TruncatedBodiesFailWhereLibprotobufFails) {
  Oracle o;
  auto req = o.New("WriteRequest");
  const pb::Descriptor* wr_t = o.Type("WriteRequest");
  pb::Message* ts = req->GetReflection()->AddMessage(req.get(), wr_t->field(0));
  pb::Message* l = ts->GetReflection()->AddMessage(ts, o.Type("TimeSeries")->field(0));
  l->GetReflection()->SetString(l, o.Type("Label")->field(0), "__name__");
  l->GetReflection()->SetString(l, o.Type("Label")->field(1), "up");
  pb::Message* s = ts->GetReflection()->AddMessage(ts, o.Type("TimeSeries")->field(1));
  s->GetReflection()->SetDouble(s, o.Type("Sample")->field(0), 1.5);
  s->GetReflection()->SetInt64(s, o.Type("Sample")->field(1), -7);
  const std::string body = req->SerializeAsString();
  // The body is one series of 38 bytes behind a key byte and a length byte, 40 in all. A cut at 1
  // to 39 bytes breaks that field, so just the lengths 0 and 40 parse, and the loop covers both.
  for (size_t n = 0; n <= body.size(); ++n) {
    auto parsed = o.New("WriteRequest");
    const bool pb_ok = parsed->ParseFromString(body.substr(0, n));
    WriteRequest wr;
    EXPECT_EQ(wr.Unmarshal(body.substr(0, n)).ok(), pb_ok) << "length " << n;
  }
}

}  // namespace
}  // namespace qv::prom
