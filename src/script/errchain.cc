/*
 * Builds, extends, copies and renders positioned errors. The first entry of the chain is where the
 * error arose, and callers append theirs behind it, so both renderings keep that order.
 */
#include "script/errchain.h"

#include "absl/strings/str_format.h"
#include "nlohmann/json.hpp"

namespace qv::script {

std::unique_ptr<PlError> NewErr(std::string_view file, const LnColPos& pos,
                                std::string_view message) {
  return std::make_unique<PlError>(
      std::string(message), std::vector<Position>{{std::string(file), pos.Ln, pos.Col, pos.Pos}});
}

std::string PlError::Error() const {
  std::string out;
  for (size_t i = 0; i < PosChain.size(); ++i) {
    const Position& p = PosChain[i];
    if (i == 0) {
      // The message is printed with the first position alone; later ones end in a bare colon.
      out += absl::StrFormat("%s:%d:%d: %s", p.File, p.Ln, p.Col, Err);
    } else {
      out += absl::StrFormat("\n%s:%d:%d:", p.File, p.Ln, p.Col);
    }
  }
  return out;
}

PlError* PlError::ChainAppend(std::string_view file, const LnColPos& pos) {
  PosChain.push_back({std::string(file), pos.Ln, pos.Col, pos.Pos});
  return this;
}

std::unique_ptr<PlError> PlError::Copy() const { return std::make_unique<PlError>(Err, PosChain); }

std::string PlError::ToJson() const {
  // The ordered variant keeps the keys in the order they are written here.
  nlohmann::ordered_json chain = nlohmann::ordered_json::array();
  for (const Position& p : PosChain) {
    chain.push_back({{"file", p.File}, {"ln", p.Ln}, {"col", p.Col}, {"pos", p.Pos}});
  }
  nlohmann::ordered_json doc = {{"pos_chain", std::move(chain)}, {"error", Err}};
  // Bytes that are not valid UTF-8 are replaced, as the default handler would throw on them.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qv::script
