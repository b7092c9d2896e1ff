#include "kv/text_template.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/go_strconv.h"

namespace qv::kv {

namespace {

struct Operand {
  enum Kind { kField, kDot, kLiteral, kBool };
  Kind kind = kLiteral;
  std::vector<std::string> fields;  // kField: ".a.b" is {"a", "b"}
  std::string text;                 // kLiteral, kBool: the value's text
  bool truth = false;
};

struct Command {
  bool is_default = false;  // the `default` function; else one operand
  std::vector<Operand> args;
};

struct Pipeline {
  std::vector<Command> commands;
  int line = 0;
  std::string source;  // the action's text, for execution errors
};

struct Value {
  std::string text;
  bool truth = false;
};

// Go's built-in template functions, which this engine does not offer.
bool IsBuiltinFunction(std::string_view name) {
  for (std::string_view f :
       {"and", "or", "not", "len", "index", "slice", "print", "printf", "println", "html", "js",
        "urlquery", "call", "eq", "ne", "lt", "le", "gt", "ge"}) {
    if (name == f) return true;
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

absl::Status ParseError(int line, std::string_view msg) {
  return absl::InvalidArgumentError(absl::StrFormat("template: kvs:%d: %s", line, msg));
}

}  // namespace

struct TextTemplate::Node {
  enum Kind { kText, kAction, kIf };
  Kind kind = kText;
  std::string text;
  Pipeline pipe;  // kAction, kIf: the condition
  std::vector<Node> then_nodes, else_nodes;
};

namespace {

using Node = TextTemplate::Node;

// Splits an action's inside into words: operands, names, strings and "|".
absl::StatusOr<std::vector<std::string>> Words(std::string_view s, int line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '|') {
      out.emplace_back("|");
      ++i;
    } else if (c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) {
        if (c == '"' && s[j] == '\\') ++j;
        if (c == '"' && j < s.size() && s[j] == '\n')
          return ParseError(line, "unterminated quoted string");
        ++j;
      }
      if (j >= s.size()) {
        return ParseError(
            line, c == '"' ? "unterminated quoted string" : "unterminated raw quoted string");
      }
      out.emplace_back(s.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '.' || IsWordChar(c) || c == '-' || c == '+') {
      size_t j = i + 1;
      while (j < s.size() && (IsWordChar(s[j]) || s[j] == '.' || s[j] == '-' || s[j] == '+')) ++j;
      out.emplace_back(s.substr(i, j - i));
      i = j;
    } else {
      return ParseError(line, absl::StrFormat("unexpected %s in command", base::QuoteRune(c)));
    }
  }
  return out;
}

absl::StatusOr<Operand> ParseOperand(const std::string& w, int line) {
  Operand op;
  if (w == ".") {
    op.kind = Operand::kDot;
    return op;
  }
  if (w[0] == '.') {
    op.kind = Operand::kField;
    size_t start = 1;
    while (true) {
      size_t dot = w.find('.', start);
      std::string name =
          w.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (name.empty() || !std::all_of(name.begin(), name.end(), IsWordChar)) {
        return ParseError(line, absl::StrFormat("bad field name %s", base::Quote(w)));
      }
      op.fields.push_back(std::move(name));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return op;
  }
  if (w[0] == '"' || w[0] == '`') {
    absl::StatusOr<std::string> s = base::Unquote(w);
    if (!s.ok()) return ParseError(line, absl::StrCat("invalid syntax in ", w));
    op.text = *s;
    op.truth = !op.text.empty();
    return op;
  }
  if (w == "true" || w == "false") {
    op.kind = Operand::kBool;
    op.text = w;
    op.truth = w == "true";
    return op;
  }
  if (absl::StatusOr<double> n = base::ParseFloat(w); n.ok()) {
    op.text = w;
    op.truth = *n != 0;
    return op;
  }
  if (w == "nil") return ParseError(line, "nil is not a command");
  if (IsBuiltinFunction(w)) {
    return ParseError(line, absl::StrFormat("function %s not supported", base::Quote(w)));
  }
  return ParseError(line, absl::StrFormat("function %s not defined", base::Quote(w)));
}

absl::StatusOr<Pipeline> ParsePipeline(const std::vector<std::string>& words, size_t from, int line,
                                       std::string_view what, std::string source) {
  Pipeline p;
  p.line = line;
  p.source = std::move(source);
  Command cmd;
  bool empty = true;
  auto finish = [&]() -> absl::Status {
    if (empty) return ParseError(line, absl::StrFormat("missing value for %s", what));
    p.commands.push_back(std::move(cmd));
    cmd = Command();
    empty = true;
    return absl::OkStatus();
  };
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "|") {
      if (absl::Status s = finish(); !s.ok()) return s;
      continue;
    }
    if (empty && w == "default") {
      cmd.is_default = true;
      empty = false;
      continue;
    }
    absl::StatusOr<Operand> op = ParseOperand(w, line);
    if (!op.ok()) return op.status();
    cmd.args.push_back(*std::move(op));
    empty = false;
  }
  if (absl::Status s = finish(); !s.ok()) return s;
  return p;
}

std::string MapText(const Values& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : values) {
    absl::StrAppend(&out, first ? "" : " ", k, ":", v);
    first = false;
  }
  return out + "]";
}

absl::Status ExecError(const Pipeline& p, std::string_view msg) {
  return absl::InvalidArgumentError(
      absl::StrFormat("template: kvs:%d: executing \"kvs\" at <%s>: %s", p.line, p.source, msg));
}

absl::StatusOr<Value> EvalOperand(const Operand& op, const Values& values, const Pipeline& p) {
  switch (op.kind) {
    case Operand::kDot:
      return Value{MapText(values), !values.empty()};
    case Operand::kField: {
      auto it = values.find(op.fields[0]);
      Value v;
      if (it != values.end()) v.text = it->second;
      v.truth = !v.text.empty();
      if (op.fields.size() > 1) {
        return ExecError(p,
                         absl::StrFormat("can't evaluate field %s in type string", op.fields[1]));
      }
      return v;
    }
    case Operand::kLiteral:
    case Operand::kBool:
      return Value{op.text, op.truth};
  }
  return Value{};
}

absl::StatusOr<Value> EvalPipeline(const Pipeline& p, const Values& values) {
  std::optional<Value> piped;
  for (const Command& cmd : p.commands) {
    std::vector<Value> args;
    for (const Operand& op : cmd.args) {
      absl::StatusOr<Value> v = EvalOperand(op, values, p);
      if (!v.ok()) return v.status();
      args.push_back(*std::move(v));
    }
    if (piped) args.push_back(*std::move(piped));
    if (cmd.is_default) {
      if (args.size() != 2) {
        return ExecError(
            p, absl::StrFormat("wrong number of args for default: want 2 got %d", args.size()));
      }
      const Value& chosen = args[1].text.empty() ? args[0] : args[1];
      piped = Value{chosen.text, !chosen.text.empty()};
    } else {
      if (args.size() != 1) return ExecError(p, "can't give argument to non-function");
      piped = std::move(args[0]);
    }
  }
  return *piped;
}

absl::Status ExecNodes(const std::vector<Node>& nodes, const Values& values, std::string* out) {
  for (const Node& n : nodes) {
    if (n.kind == Node::kText) {
      out->append(n.text);
      continue;
    }
    absl::StatusOr<Value> v = EvalPipeline(n.pipe, values);
    if (!v.ok()) return v.status();
    if (n.kind == Node::kAction) {
      out->append(v->text);
    } else if (absl::Status s = ExecNodes(v->truth ? n.then_nodes : n.else_nodes, values, out);
               !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

// The parser's open {{if}} blocks: the nodes being filled, innermost last.
struct Frame {
  Node* owner;               // nullptr for the template's top level
  std::vector<Node>* nodes;  // where the next node goes
  bool in_else = false;
  bool chained = false;  // opened by "else if": closes with its parent
};

}  // namespace

absl::StatusOr<TextTemplate> TextTemplate::Parse(std::string_view text) {
  auto root = std::make_shared<Node>();
  std::vector<Frame> stack{{nullptr, &root->then_nodes}};
  int line = 1;
  bool trim_next = false;
  size_t pos = 0;
  auto add_text = [&](std::string_view t) {
    if (trim_next) t = TrimLeftSpace(t);
    trim_next = false;
    if (!t.empty()) stack.back().nodes->push_back(Node{Node::kText, std::string(t)});
  };
  auto count_lines = [&](std::string_view t) {
    for (char c : t) line += c == '\n';
  };
  while (pos <= text.size()) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      add_text(text.substr(pos));
      break;
    }
    std::string_view before = text.substr(pos, open - pos);
    count_lines(before);
    size_t inner = open + 2;
    if (inner + 1 < text.size() && text[inner] == '-' && IsSpace(text[inner + 1])) {
      before = TrimRightSpace(before);
      inner += 2;
    }
    add_text(before);
    // The action ends at the first "}}" outside a string literal.
    size_t close = std::string_view::npos;
    char quote = 0;
    for (size_t i = inner; i + 1 < text.size(); ++i) {
      const char c = text[i];
      if (quote) {
        if (c == '\\' && quote == '"') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '`') {
        quote = c;
      } else if (c == '}' && text[i + 1] == '}') {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) return ParseError(line, "unclosed action");
    std::string_view body = text.substr(inner, close - inner);
    if (body.size() >= 2 && body.back() == '-' && IsSpace(body[body.size() - 2])) {
      body.remove_suffix(1);
      trim_next = true;
    }
    const int action_line = line;
    count_lines(body);
    pos = close + 2;

    std::string_view trimmed = TrimLeftSpace(TrimRightSpace(body));
    if (trimmed.substr(0, 2) == "/*") {
      if (trimmed.size() < 4 || trimmed.substr(trimmed.size() - 2) != "*/") {
        return ParseError(action_line, "comment ends before closing delimiter");
      }
      continue;
    }
    absl::StatusOr<std::vector<std::string>> words = Words(body, action_line);
    if (!words.ok()) return words.status();
    const std::string source(trimmed);
    const std::string first = words->empty() ? "" : words->front();
    if (first == "if") {
      absl::StatusOr<Pipeline> p = ParsePipeline(*words, 1, action_line, "if", source);
      if (!p.ok()) return p.status();
      std::vector<Node>* into = stack.back().nodes;
      into->push_back(Node{Node::kIf, "", *std::move(p)});
      Node* n = &into->back();
      stack.push_back({n, &n->then_nodes});
    } else if (first == "else") {
      Frame& top = stack.back();
      if (top.owner == nullptr || top.in_else)
        return ParseError(action_line, "unexpected {{else}}");
      top.in_else = true;
      top.nodes = &top.owner->else_nodes;
      if (words->size() > 1) {
        if ((*words)[1] != "if") return ParseError(action_line, "unexpected word after else");
        absl::StatusOr<Pipeline> p = ParsePipeline(*words, 2, action_line, "if", source);
        if (!p.ok()) return p.status();
        top.nodes->push_back(Node{Node::kIf, "", *std::move(p)});
        Node* n = &top.nodes->back();
        stack.push_back({n, &n->then_nodes, false, true});
      }
    } else if (first == "end") {
      if (words->size() > 1) return ParseError(action_line, "unexpected word after end");
      while (stack.size() > 1 && stack.back().chained) stack.pop_back();
      if (stack.size() == 1) return ParseError(action_line, "unexpected {{end}}");
      stack.pop_back();
    } else if (first == "range" || first == "with" || first == "define" || first == "template" ||
               first == "block" || first == "break" || first == "continue") {
      return ParseError(action_line, absl::StrFormat("{{%s}} is not supported", first));
    } else {
      absl::StatusOr<Pipeline> p = ParsePipeline(*words, 0, action_line, "command", source);
      if (!p.ok()) return p.status();
      stack.back().nodes->push_back(Node{Node::kAction, "", *std::move(p)});
    }
  }
  if (stack.size() > 1) return ParseError(line, "unexpected EOF");
  TextTemplate t;
  t.root_ = std::move(root);
  return t;
}

absl::StatusOr<std::string> TextTemplate::Execute(const Values& values) const {
  std::string out;
  if (absl::Status s = ExecNodes(root_->then_nodes, values, &out); !s.ok()) return s;
  return out;
}

}  // namespace qv::kv
