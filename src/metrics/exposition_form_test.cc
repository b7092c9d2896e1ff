/*
 * Checks header negotiation through tables of header text and expected answer. The rows go through
 * the public functions, so they cover clause parsing, quality ordering and the final choice
 * together; the header is printed on a mismatch to identify its row.
 */
#include "metrics/exposition_form.h"

#include <gtest/gtest.h>

namespace qv::metrics {
namespace {

TEST(ExpositionForm, NegotiatesTheAcceptHeader) {
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  struct Case {
    std::string accept;
    ExpositionFormat want;
  };
  // In the 0.0.3 row the text clause leads with quality 1, but its version is not written here, so
  // the protobuf clause at 0.1 wins.
  const Case cases[] = {
      {"", ExpositionFormat::kText},
      {proto, ExpositionFormat::kDelimited},
      {"Application/Vnd.Google.Protobuf; PROTO=\"io.prometheus.client.MetricFamily\"; "
       "encoding=\"delimited\"",
       ExpositionFormat::kDelimited},
      {"text/plain;q=0.9, " + proto + ";q=0.1", ExpositionFormat::kText},
      {"text/plain;version=0.0.3, " + proto + ";q=0.1", ExpositionFormat::kDelimited},
      {proto + ";q=bogus, text/plain;q=0.2", ExpositionFormat::kText},
      {proto + ";q=0", ExpositionFormat::kText},
      {"application/vnd.google.protobuf;encoding=delimited", ExpositionFormat::kText},
      {",,;, " + proto, ExpositionFormat::kDelimited},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NegotiateFormat(c.accept), c.want) << c.accept;
  }
}

TEST(ExpositionForm, GzipOnlyWhenAccepted) {
  struct Case {
    const char* accept_encoding;
    bool want;
  };
  // Several rows pair gzip with "*" to show that gzip's own quality decides, whichever clause
  // sorts first.
  const Case cases[] = {
      {"", false},          {"gzip", true},        {"GZIP ; q=0.4", true},
      {"deflate, br", false}, {"gzip;q=0", false},   {"*", true},
      {"*;q=0", false},     {"*, gzip;q=0", false}, {"gzip;q=0.0, *;q=1", false},
      {"identity;q=1, *;q=0.5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GzipAccepted(c.accept_encoding), c.want) << c.accept_encoding;
  }
}

}  // namespace
}  // namespace qv::metrics
