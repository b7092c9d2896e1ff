/*
 * Turns a condition tree into JSON text in one recursive walk. ToJSON starts Write at the root,
 * and Write picks the JSON shape from the node's Kind, then comes back to itself for the children,
 * directly or through Member and WriteList. They all append to one JsonWriter, so output order is
 * simply call order. Failure is not passed up the recursion; it shows when Finish returns a status
 * in place of the text.
 */
#include "filter/json.h"

#include <cmath>

#include "base/json_writer.h"

namespace qv::filter {
namespace {

void Write(base::JsonWriter& w, const Node* n);

void WriteList(base::JsonWriter& w, const std::vector<NodePtr>& nodes) {
  w.BeginArray();
  for (const auto& n : nodes) Write(w, n.get());
  w.EndArray();
}

// A member that is left out when its node is absent.
void Member(base::JsonWriter& w, std::string_view key, const Node* n) {
  // The key has to be skipped together with the value, since Write alone would turn the absent
  // node into null.
  if (n == nullptr) return;
  w.Key(key);
  Write(w, n);
}

void Write(base::JsonWriter& w, const Node* n) {
  // Reached where a place must be kept for an absent node: a list element, or the inside of a
  // ParenExpr. For example, (re('[')) has no compiled pattern and gives {"paren":null}.
  if (n == nullptr) {
    w.Null();
    return;
  }
  switch (n->Kind()) {
    case NodeKind::kWhereConditions: {
      w.BeginArray();
      for (const auto& c : static_cast<const WhereConditions&>(*n).Conditions) Write(w, c.get());
      w.EndArray();
      return;
    }
    // The expressions inside a condition are not written, so a full condition and a nil literal
    // both come out as {}.
    case NodeKind::kWhereCondition:
    case NodeKind::kNilLiteral:
      w.BeginObject().EndObject();
      return;
    case NodeKind::kBinaryExpr: {
      const auto& e = static_cast<const BinaryExpr&>(*n);
      w.BeginObject().Key("operator").String(filter::String(e.Op));
      Member(w, "left", e.LHS.get());
      Member(w, "right", e.RHS.get());
      w.EndObject();
      return;
    }
    case NodeKind::kParenExpr:
      w.BeginObject().Key("paren");
      Write(w, static_cast<const ParenExpr&>(*n).Param.get());
      w.EndObject();
      return;
    case NodeKind::kIdentifier:
    case NodeKind::kStringLiteral: {
      const std::string& val = n->Kind() == NodeKind::kIdentifier
                                   ? static_cast<const Identifier&>(*n).Name
                                   : static_cast<const StringLiteral&>(*n).Val;
      w.BeginObject();
      // An empty name or string counts as an empty field, so '' is written as {}.
      if (!val.empty()) w.Key("val").String(val);
      w.EndObject();
      return;
    }
    case NodeKind::kAttrExpr: {
      const auto& a = static_cast<const AttrExpr&>(*n);
      w.BeginObject();
      Member(w, "object", a.Obj.get());
      Member(w, "attr", a.Attr.get());
      w.EndObject();
      return;
    }
    case NodeKind::kNumberLiteral: {
      const auto& num = static_cast<const NumberLiteral&>(*n);
      // Float is looked at only when IsInt is false. Finite numbers go out raw in their printed
      // form, so 2.5 becomes 2.500000.
      if (!num.IsInt && !std::isfinite(num.Float)) {
        w.Double(num.Float);  // no JSON form: fails the document
      } else {
        w.Raw(num.String());
      }
      return;
    }
    case NodeKind::kBoolLiteral:
      w.BeginObject();
      // False counts as empty too: [true, false] becomes [{"val":true},{}].
      if (static_cast<const BoolLiteral&>(*n).Val) w.Key("val").Bool(true);
      w.EndObject();
      return;
    case NodeKind::kRegex:
    case NodeKind::kStar:
      w.String(n->String());
      return;
    case NodeKind::kNodeList:
      WriteList(w, static_cast<const NodeList&>(*n).Elems);
      return;
    case NodeKind::kFuncArgList:
      WriteList(w, static_cast<const FuncArgList&>(*n).Elems);
      return;
    case NodeKind::kFuncExpr: {
      const auto& f = static_cast<const FuncExpr&>(*n);
      w.BeginObject();
      if (!f.Name.empty()) w.Key("name").String(f.Name);
      if (!f.Param.empty()) {
        w.Key("param");
        WriteList(w, f.Param);
      }
      w.EndObject();
      return;
    }
    case NodeKind::kFuncArg: {
      const auto& a = static_cast<const FuncArg&>(*n);
      w.BeginObject();
      if (!a.ArgName.empty()) w.Key("name").String(a.ArgName);
      Member(w, "val", a.ArgVal.get());
      w.EndObject();
      return;
    }
    case NodeKind::kCascadeFunctions: {
      const auto& c = static_cast<const CascadeFunctions&>(*n);
      w.BeginObject();
      if (!c.Funcs.empty()) {
        w.Key("function_list");
        WriteList(w, c.Funcs);
      }
      w.EndObject();
      return;
    }
  }
}

}  // namespace

absl::StatusOr<std::string> ToJSON(const Node& node) {
  base::JsonWriter w;
  Write(w, &node);
  return w.Finish();
}

}  // namespace qv::filter
