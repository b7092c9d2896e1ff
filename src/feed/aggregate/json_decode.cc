/*
 * Turns rule documents into one JSON tree, so that a single set of decoders can serve both
 * formats. JSON text is parsed directly; TOML text is parsed into a table and then converted node
 * by node. Parser exceptions are caught here and returned as statuses.
 */
#include "feed/aggregate/json_decode.h"

#include <toml++/toml.h>

#include <cmath>
#include <sstream>

#include "base/go_float.h"
#include "point/wire.h"

namespace qv::feed::aggregate::internal {

namespace {

// The JSON form of a TOML value: integers stay integers, floats that have
// no JSON form fail, dates and times become their texts.
absl::Status TomlToJson(const toml::node& n, Json* out) {
  // A child is converted into its own value and moved in only on success; after a failure, out
  // still holds the members converted before it.
  if (const auto* t = n.as_table()) {
    *out = Json::object();
    for (const auto& [k, v] : *t) {
      Json sub;
      QV_RETURN_IF_ERROR(TomlToJson(v, &sub));
      (*out)[std::string(k.str())] = std::move(sub);
    }
    return absl::OkStatus();
  }
  if (const auto* a = n.as_array()) {
    *out = Json::array();
    for (const auto& v : *a) {
      Json sub;
      QV_RETURN_IF_ERROR(TomlToJson(v, &sub));
      out->push_back(std::move(sub));
    }
    return absl::OkStatus();
  }
  if (const auto* s = n.as_string()) {
    *out = s->get();
  } else if (const auto* i = n.as_integer()) {
    *out = i->get();
  } else if (const auto* f = n.as_floating_point()) {
    double d = f->get();
    // JSON has no spelling for the infinities and NaN that TOML allows.
    if (!std::isfinite(d)) {
      return absl::InvalidArgumentError(
          absl::StrCat("json: unsupported value: ", base::FormatFloat(d, 'g', -1)));
    }
    *out = d;
  } else if (const auto* b = n.as_boolean()) {
    *out = b->get();
  } else {
    // Only dates and times are left here, and each streams as its TOML text.
    std::ostringstream text;
    if (const auto* dt = n.as_date_time()) {
      text << dt->get();
    } else if (const auto* d = n.as_date()) {
      text << d->get();
    } else if (const auto* t = n.as_time()) {
      text << t->get();
    }
    *out = text.str();
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ParseJson(std::string_view text, Json* out) {
  // A failed parse throws before the assignment, so out keeps its old value.
  try {
    *out = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("invalid JSON: ", e.what()));
  }
  return absl::OkStatus();
}

absl::Status TomlTextToJson(std::string_view toml_text, Json* out) {
  // Declared outside the try block so that conversion runs after parsing, beyond the reach of the
  // handler.
  toml::table root;
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(absl::StrCat("toml: line ", e.source().begin.line, " column ",
                                                   e.source().begin.column, ": ",
                                                   base::ToAbsl(e.description())));
  }
  return TomlToJson(root, out);
}

}  // namespace qv::feed::aggregate::internal
