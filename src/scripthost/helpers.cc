/*
 * Lets built-ins reach the point behind a running script and turn syntax-tree nodes into key names
 * or text. The point functions go through getPoint first, and those taking a key pass it through
 * KeyAlias, so aliases act alike for reading, writing, renaming and deleting. Without a point,
 * lookups return an error status, while deletion does nothing, a write returns false and the time
 * falls back to the present.
 */
#include "scripthost/helpers.h"

#include "absl/strings/str_cat.h"

namespace qv::scripthost {

using script::NodeType;

absl::StatusOr<std::string> getKeyName(const script::Node* node) {
  // A null node is treated as kInvalid, so it ends in the error branch without being dereferenced.
  switch (node == nullptr ? NodeType::kInvalid : node->Type()) {
    case NodeType::kIdentifier:
      return node->AsIdentifier().Name;
    case NodeType::kStringLiteral:
      return node->AsStringLiteral().Val;
    // An attribute expression is flattened to its printed text, which serves as a single key.
    case NodeType::kAttrExpr:
      return script::String(node);
    default:
      return absl::InvalidArgumentError(absl::StrCat(
          "expect StringLiteral or Identifier or AttrExpr, got ",
          std::string(script::String(node == nullptr ? NodeType::kInvalid : node->Type()))));
  }
}

absl::StatusOr<PlInputPt*> getPoint(const script::Input* input) {
  if (input == nullptr) return absl::InvalidArgumentError("nil ptr: input");
  // Built-ins edit the point through the run's read-only view of it; the
  // point itself belongs to the caller and is not const.
  auto* pt = dynamic_cast<const PlInputPt*>(input);
  // The cast yields null when the script runs on some other kind of input, so built-ins that need
  // a point get an error and not a bad pointer.
  if (pt == nullptr) return absl::InvalidArgumentError("typeof input is not Point");
  return const_cast<PlInputPt*>(pt);
}

absl::StatusOr<script::Value> getPtKey(const script::Input* input, std::string_view key) {
  auto pt = getPoint(input);
  if (!pt.ok()) return pt.status();
  return (*pt)->Get(KeyAlias(key));
}

absl::StatusOr<script::Value> getPtKeyRaw(const script::Input* input, std::string_view key) {
  auto pt = getPoint(input);
  if (!pt.ok()) return pt.status();
  return (*pt)->GetRaw(KeyAlias(key));
}

void deletePtKey(const script::Input* input, std::string_view key) {
  auto pt = getPoint(input);
  if (pt.ok()) (*pt)->Delete(KeyAlias(key));
}

int64_t pointTime(const script::Input* input) {
  auto pt = getPoint(input);
  if (pt.ok()) {
    absl::Time t = (*pt)->PtTime();
    // ZeroTime() marks a point without a time. The fallback below reads the real clock, not one
    // set through timefn::SetClock, so repeated calls can differ.
    if (t != ZeroTime()) return absl::ToUnixNanos(t);
  }
  return absl::ToUnixNanos(absl::Now());
}

bool addKey2PtWithVal(const script::Input* input, std::string_view key, script::Elem value,
                      script::DType kind, int write_kind) {
  auto pt = getPoint(input);
  if (!pt.ok()) return false;
  key = KeyAlias(key);
  // Only 1 writes a tag; any other number goes through Set.
  return write_kind == 1 ? (*pt)->SetTag(key, std::move(value), kind)
                         : (*pt)->Set(key, std::move(value), kind);
}

absl::Status renamePtKey(const script::Input* input, std::string_view to, std::string_view from) {
  to = KeyAlias(to);
  from = KeyAlias(from);
  // Compared after aliasing, so two spellings of one key count as a no-op. This succeeds even
  // without a point or when the key is absent. Note that RenameKey takes the old name first, the
  // reverse of this function.
  if (to == from) return absl::OkStatus();
  auto pt = getPoint(input);
  if (!pt.ok()) return pt.status();
  return (*pt)->RenameKey(from, to);
}

absl::Status setPtName(const script::Input* input, std::string name) {
  auto pt = getPoint(input);
  if (!pt.ok()) return pt.status();
  (*pt)->SetPtName(std::move(name));
  return absl::OkStatus();
}

std::string getPtName(const script::Input* input) {
  auto pt = getPoint(input);
  return pt.ok() ? (*pt)->GetPtName() : std::string();
}

absl::Status markPtDrop(const script::Input* input) {
  auto pt = getPoint(input);
  if (!pt.ok()) return pt.status();
  (*pt)->MarkDrop(true);
  return absl::OkStatus();
}

// A string literal is the text itself, whereas an identifier or attribute expression names a key
// whose value is fetched from the task.
absl::StatusOr<std::string> getStr(script::Task& task, const script::Node* node) {
  if (node != nullptr && node->Type() == NodeType::kStringLiteral) {
    return node->AsStringLiteral().Val;
  }
  auto key = getKeyName(node);
  if (!key.ok()) return key.status();
  auto v = task.GetKey(*key);
  if (!v.ok()) return v.status();
  // A value of another type yields empty text with an OK status, so callers cannot tell it from a
  // real empty string. The check also keeps std::get below from throwing.
  if (v->DType != script::DType::kStr) return std::string();
  return std::get<std::string>(v->Value);
}

}  // namespace qv::scripthost
