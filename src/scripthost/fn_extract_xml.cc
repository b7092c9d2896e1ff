// xml: an XPath query over an XML document, its first node's text as a field.
//
// The expression is compiled once, in the check step, onto the call node; a
// compile failure is kept there and logged by each run, so a bad expression
// leaves points unchanged as the other run-time failures do. pugixml does no
// DTD processing, so documents cannot pull in external entities.

#include <exception>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "scripthost/builtin.h"
#include "scripthost/fn_extract.h"
#include "scripthost/helpers.h"
#include "textproc/charset_decode.h"

namespace qv::scripthost::extract {
namespace {

using script::CallExpr;
using script::DType;
using script::NodeType;
using script::Task;

struct CompiledXPath {
  std::shared_ptr<const pugi::xpath_query> query;
  std::string error;
};

ErrPtr XMLChecking(Task& t, CallExpr& c) {
  if (c.Param.size() != 3) return ErrAtName(t, c, absl::StrCat("func ", c.Name, " expects 3 args"));
  if (auto k = getKeyName(c.Param[0]); !k.ok()) {
    return ErrAt(t, c.Param[0], std::string(k.status().message()));
  }
  if (c.Param[1]->Type() != NodeType::kStringLiteral) {
    return ErrAt(t, c.Param[1], absl::StrCat("expect StringLiteral, got ", KindOf(c.Param[1])));
  }
  NodeType k = c.Param[2]->Type();
  if (k != NodeType::kIdentifier && k != NodeType::kStringLiteral && k != NodeType::kAttrExpr) {
    return ErrAt(
        t, c.Param[2],
        absl::StrCat("expect AttrExpr or Identifier or StringLiteral, got ", KindOf(c.Param[2])));
  }
  CompiledXPath compiled;
  const std::string& expr = c.Param[1]->AsStringLiteral().Val;
  if (expr.find('\0') != std::string::npos) {
    compiled.error = "expression holds a NUL byte";
  } else {
    try {
      compiled.query = std::make_shared<const pugi::xpath_query>(expr.c_str());
    } catch (const std::exception& e) {
      compiled.error = e.what();
    }
  }
  c.PrivateData = std::move(compiled);
  return nullptr;
}

// Text outside the root is kept (as a fragment would keep it) so that
// SingleRoot can refuse it; pugixml would drop it silently otherwise.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration | pugi::parse_doctype;

// A well-formed document has exactly one element at its top.
bool SingleRoot(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_element) {
      ++elements;
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      return false;
    }
  }
  return elements == 1;
}

// All text and CDATA below a node, in document order, comments left out.
class TextCollector : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& n) override {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    return true;
  }
  std::string text;
};

std::string NodeText(const pugi::xpath_node& found) {
  if (found.attribute()) return found.attribute().value();
  pugi::xml_node n = found.node();
  if (n.type() != pugi::node_element && n.type() != pugi::node_document) return n.value();
  TextCollector collect;
  n.traverse(collect);
  return std::move(collect.text);
}

// pugixml reads UTF-8, UTF-16, UTF-32 and Latin-1 by itself; a document
// whose declaration names GBK or GB18030 is turned into UTF-8 first.
std::optional<textproc::Charset> DeclaredChineseCharset(std::string_view doc) {
  if (!doc.starts_with("<?xml")) return std::nullopt;
  const size_t end = doc.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string decl(doc.substr(0, end));
  absl::AsciiStrToLower(&decl);
  const size_t key = decl.find("encoding");
  if (key == std::string::npos) return std::nullopt;
  const size_t open = decl.find_first_of("\"'", key);
  if (open == std::string::npos) return std::nullopt;
  const size_t close = decl.find(decl[open], open + 1);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view name = std::string_view(decl).substr(open + 1, close - open - 1);
  if (name == "gbk") return textproc::Charset::kGBK;
  if (name == "gb18030") return textproc::Charset::kGB18030;
  return std::nullopt;
}

ErrPtr XML(Task& t, const CallExpr& c) {
  std::string input_key = *getKeyName(c.Param[0]);
  std::string target = *getKeyName(c.Param[2]);
  const std::string& expr = c.Param[1]->AsStringLiteral().Val;
  auto text = t.GetKeyConv2Str(input_key);
  if (!text.ok()) {
    LogDebug(absl::StrCat("xml: key `", input_key, "': ", text.status().message()));
    return nullptr;
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  if (std::optional<textproc::Charset> cs = DeclaredChineseCharset(*text)) {
    const std::string utf8 = textproc::DecodeCharset(*cs, *text);
    parsed = doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
  } else {
    parsed = doc.load_buffer(text->data(), text->size(), kParseOptions, pugi::encoding_auto);
  }
  if (!parsed) {
    LogDebug(absl::StrCat("xml: ", parsed.description(), " at offset ", parsed.offset));
    return nullptr;
  }
  if (!SingleRoot(doc)) {
    LogDebug("xml: the document must have exactly one root element");
    return nullptr;
  }
  const auto* compiled = std::any_cast<CompiledXPath>(&c.PrivateData);
  if (compiled == nullptr || compiled->query == nullptr) {
    LogDebug(absl::StrCat("xml: xpath ", expr, ": ", compiled ? compiled->error : "not compiled"));
    return nullptr;
  }
  pugi::xpath_node found;
  try {
    found = compiled->query->evaluate_node(doc);
  } catch (const std::exception& e) {
    LogDebug(absl::StrCat("xml: xpath ", expr, ": ", e.what()));
    return nullptr;
  }
  if (!found) {
    LogDebug(absl::StrCat("can't find any XML Node that matches the XPath expr: ", expr));
    return nullptr;
  }
  addKey2PtWithVal(t.InData(), target, NodeText(found), DType::kStr, 0);
  return nullptr;
}

}  // namespace

absl::Status RegisterXmlBuiltins(Registry& r) {
  return r.Add(Declare("xml", XMLChecking, XML, "fn xml(input: str, xpath_expr: str, key_name)",
                       "Parses the XML text of `input`, selects a node by an XPath 1.0 "
                       "expression and writes the first node's text to the field `key_name`.",
                       "解析 `input` 的 XML 文本，用 XPath 1.0 "
                       "表达式选择节点，把第一个节点的文本写入字段 `key_name`。",
                       {"XML"}));
}

}  // namespace qv::scripthost::extract
