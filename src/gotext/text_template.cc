/*
 * Parses a subset of Go's text/template and renders it. TextTemplate::Parse cuts the text at {{
 * and }}, lets Parser turn an action into a Pipeline, and builds a tree of text, action and if
 * nodes, with a stack of Frames for the open blocks. Execute walks that tree through ExecNodes,
 * while Executor evaluates pipelines into TemplateValues that are printed or tested for truth.
 * Functions come from a table the caller supplies; names are checked when parsing and looked up
 * again when running. Syntax and evaluation failures come back as InvalidArgument errors that
 * carry the template's name and a line.
 */
#include "gotext/text_template.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"

namespace qv::gotext {

// The factories set kind and the one field that goes with it; readers then pick the field by kind.
TemplateValue TemplateValue::String(std::string s) {
  TemplateValue v;
  v.kind = kString;
  v.text = std::move(s);
  return v;
}
TemplateValue TemplateValue::Int(int64_t n) {
  TemplateValue v;
  v.kind = kInt;
  v.i = n;
  return v;
}
TemplateValue TemplateValue::Float(double n) {
  TemplateValue v;
  v.kind = kFloat;
  v.f = n;
  return v;
}
TemplateValue TemplateValue::Bool(bool b) {
  TemplateValue v;
  v.kind = kBool;
  v.b = b;
  return v;
}

std::string TemplateValue::Print() const {
  switch (kind) {
    case kNoValue:
      return "<no value>";
    case kString:
    case kMap:
      // EvalOperand builds a map's text in its printed form, so both kinds can return it as it is.
      return text;
    case kInt: {
      std::string out;
      AppendInt(out, i);
      return out;
    }
    case kFloat:
      return base::FormatFloatV(f);
    case kBool:
      return b ? "true" : "false";
  }
  return "";
}

bool TemplateValue::Truth() const {
  switch (kind) {
    case kNoValue:
      return false;
    case kString:
    case kMap:
      return !text.empty() && text != "map[]";
    case kInt:
      return i != 0;
    case kFloat:
      // -0 is false like 0, while NaN differs from 0 and so is true.
      return f != 0;
    case kBool:
      return b;
  }
  return false;
}

std::string_view TemplateValue::TypeName() const {
  switch (kind) {
    case kNoValue:
      return "invalid";
    case kString:
      return "string";
    case kInt:
      return "int";
    case kFloat:
      return "float64";
    case kBool:
      return "bool";
    case kMap:
      return "map[string]string";
  }
  return "";
}

// For functions that want a string: numbers, booleans and maps are refused, not converted, so an
// int gives "wrong type for value; expected string; got int".
absl::StatusOr<std::string> TemplateStringArg(const TemplateValue& v) {
  if (v.kind == TemplateValue::kString) return v.text;
  if (v.kind == TemplateValue::kNoValue) {
    return absl::InvalidArgumentError("invalid value; expected string");
  }
  return absl::InvalidArgumentError(
      absl::StrCat("wrong type for value; expected string; got ", std::string(v.TypeName())));
}

// The parsed form of an action; named (not file-local) because TextTemplate::Node holds one.
namespace text_template_tree {

// Declared ahead because the types form a loop: a Pipeline holds Commands, a Command holds
// Operands, and an Operand may point to a parenthesized Pipeline. shared_ptr accepts the
// incomplete type and lets a copied Operand share the subtree.
struct Pipeline;

struct Operand {
  enum Kind { kField, kDot, kLiteral, kFunc, kPipe };
  Kind kind = kLiteral;
  std::vector<std::string> fields;  // kField: ".a.b" is {"a", "b"}
  TemplateValue literal;            // kLiteral
  std::string name;                 // kFunc
  std::shared_ptr<const Pipeline> pipe;
};

struct Command {
  std::vector<Operand> ops;  // a function first, then its arguments; or one operand
};

struct Pipeline {
  std::vector<Command> commands;
};

struct Action {
  Pipeline pipe;
  int line = 0;
  std::string source;  // the action's text, for execution errors
};

}  // namespace text_template_tree

namespace {

using namespace text_template_tree;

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
// The cast matters because isalnum is undefined for negative values other than EOF, and char may
// be signed.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

struct Token {
  enum Kind { kWord, kString, kPipe, kLParen, kRParen };
  Kind kind;
  std::string text;
};

// Turns the inside of one action into tokens and then into a tree. It keeps no position of its
// own, so callers pass the action's line for use in errors.
class Parser {
 public:
  Parser(std::string_view name, const TemplateFuncs* funcs) : name_(name), funcs_(funcs) {}

  absl::Status Error(int line, std::string_view msg) const {
    return absl::InvalidArgumentError(absl::StrFormat("template: %s:%d: %s", name_, line, msg));
  }

  // Splits an action's inside into tokens.
  absl::StatusOr<std::vector<Token>> Lex(std::string_view s, int line) const {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (IsSpace(c)) {
        ++i;
      } else if (c == '|' || c == '(' || c == ')') {
        out.push_back({c == '|' ? Token::kPipe : c == '(' ? Token::kLParen : Token::kRParen, ""});
        ++i;
      } else if (c == '"' || c == '`') {
        size_t j = i + 1;
        // A backslash in a double-quoted string skips the next character, so \" does not end it. A
        // raw string in backquotes has no escapes and may span lines.
        while (j < s.size() && s[j] != c) {
          if (c == '"' && s[j] == '\\') ++j;
          // The skip above may have passed the end, so j is checked again before s[j] is read.
          if (c == '"' && j < s.size() && s[j] == '\n') {
            return Error(line, "unterminated quoted string");
          }
          ++j;
        }
        if (j >= s.size()) {
          return Error(line,
                       c == '"' ? "unterminated quoted string" : "unterminated raw quoted string");
        }
        // The quotes stay in the token, since ParseWord hands it to Unquote as a whole literal.
        out.push_back({Token::kString, std::string(s.substr(i, j + 1 - i))});
        i = j + 1;
      } else if (c == '.' || IsWordChar(c) || c == '-' || c == '+') {
        size_t j = i + 1;
        // Signs and dots are taken into the word so that 1e-5 and .a.b come out whole; ParseWord
        // rejects misuse such as .a-b.
        while (j < s.size() && (IsWordChar(s[j]) || s[j] == '.' || s[j] == '-' || s[j] == '+')) {
          ++j;
        }
        out.push_back({Token::kWord, std::string(s.substr(i, j - i))});
        i = j;
      } else {
        return Error(line, absl::StrFormat("unexpected %s in command", base::QuoteRune(c)));
      }
    }
    return out;
  }

  // Turns one string or word token into an operand. The order of the tests matters: true, false
  // and nil win over functions of those names, while a supplied function wins over a built-in name
  // such as len.
  absl::StatusOr<Operand> ParseWord(const Token& t, int line) const {
    Operand op;
    const std::string& w = t.text;
    if (t.kind == Token::kString) {
      absl::StatusOr<std::string> s = base::Unquote(w);
      if (!s.ok()) return Error(line, absl::StrCat("invalid syntax in ", w));
      op.literal = TemplateValue::String(*std::move(s));
      return op;
    }
    if (w == ".") {
      op.kind = Operand::kDot;
      return op;
    }
    // A dot followed by a digit is a number such as .5, not a field.
    if (w[0] == '.' && !(w.size() > 1 && IsDigit(w[1]))) {
      op.kind = Operand::kField;
      size_t start = 1;
      while (true) {
        size_t dot = w.find('.', start);
        std::string name =
            w.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part comes from a doubled or trailing dot, as in .a..b or .a.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsWordChar)) {
          return Error(line, absl::StrFormat("bad field name %s", base::Quote(w)));
        }
        op.fields.push_back(std::move(name));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
      return op;
    }
    if (w == "true" || w == "false") {
      op.literal = TemplateValue::Bool(w == "true");
      return op;
    }
    if (IsDigit(w[0]) || w[0] == '-' || w[0] == '+' || w[0] == '.') {
      return ParseNumber(w, line);
    }
    if (w == "nil") return Error(line, "nil is not a command");
    if (funcs_ != nullptr && funcs_->count(w) > 0) {
      op.kind = Operand::kFunc;
      op.name = w;
      return op;
    }
    if (IsBuiltinFunction(w)) {
      return Error(line, absl::StrFormat("function %s not supported", base::Quote(w)));
    }
    return Error(line, absl::StrFormat("function %s not defined", base::Quote(w)));
  }

  // Tries a decimal integer, then hex, then a float: 42 becomes an int, -0x10 becomes the int -16,
  // and 1.5 fails as an integer and becomes a float.
  absl::StatusOr<Operand> ParseNumber(const std::string& w, int line) const {
    Operand op;
    if (absl::StatusOr<int64_t> n = ParseInt(w); n.ok()) {
      op.literal = TemplateValue::Int(*n);
      return op;
    }
    std::string_view digits = w;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      int64_t v = 0;
      const char* end = digits.data() + digits.size();
      // from_chars takes no 0x prefix, so it starts after it; p == end refuses leftovers such as
      // the g in 0x1g.
      auto [p, ec] = std::from_chars(digits.data() + 2, end, v, 16);
      if (ec == std::errc() && p == end) {
        op.literal = TemplateValue::Int(negative ? -v : v);
        return op;
      }
    } else if (!digits.empty() && (IsDigit(digits[0]) || digits[0] == '.')) {
      // The test on the first character after the sign keeps out -inf, which ParseFloat would
      // accept.
      if (absl::StatusOr<double> f = ParseFloat(w); f.ok()) {
        // Go keeps an integral float constant such as 1e3 a float: it
        // prints as %v does.
        op.literal = TemplateValue::Float(*f);
        return op;
      }
    }
    return Error(line, absl::StrFormat("bad number syntax: %s", base::Quote(w)));
  }

  // A pipeline up to the end of the tokens, or up to the ")" that closes the
  // "(" before `pos` when in_paren.
  absl::StatusOr<Pipeline> ParsePipe(const std::vector<Token>& toks, size_t* pos, int depth,
                                     bool in_paren, std::string_view what, int line) const {
    // Parentheses recurse, so the limit bounds the call stack. depth starts at the number of
    // frames Parse has open, so blocks and parentheses draw on the same limit.
    if (depth > kMaxTemplateDepth) return Error(line, "max expression depth exceeded");
    Pipeline p;
    Command cmd;
    // Ends the current command at a pipe, a closing paren or the end of the tokens. Refusing an
    // empty one covers a || b, () and a trailing pipe, and lets Executor::Pipe read ops[0]
    // unchecked.
    auto finish = [&]() -> absl::Status {
      if (cmd.ops.empty()) return Error(line, absl::StrFormat("missing value for %s", what));
      p.commands.push_back(std::move(cmd));
      cmd = Command();
      return absl::OkStatus();
    };
    bool closed = false;
    while (*pos < toks.size()) {
      const Token& t = toks[*pos];
      ++*pos;
      if (t.kind == Token::kRParen) {
        if (!in_paren) return Error(line, "unexpected right paren");
        closed = true;
        break;
      }
      if (t.kind == Token::kPipe) {
        if (absl::Status s = finish(); !s.ok()) return s;
        continue;
      }
      if (t.kind == Token::kLParen) {
        // The nested call advances the shared pos past its closing paren, so this loop resumes
        // right after it.
        absl::StatusOr<Pipeline> sub =
            ParsePipe(toks, pos, depth + 1, true, "parenthesized pipeline", line);
        if (!sub.ok()) return sub.status();
        Operand op;
        op.kind = Operand::kPipe;
        op.pipe = std::make_shared<const Pipeline>(*std::move(sub));
        cmd.ops.push_back(std::move(op));
        continue;
      }
      absl::StatusOr<Operand> op = ParseWord(t, line);
      if (!op.ok()) return op.status();
      cmd.ops.push_back(*std::move(op));
    }
    if (in_paren && !closed) return Error(line, "unclosed left paren");
    if (absl::Status s = finish(); !s.ok()) return s;
    return p;
  }

  // from skips keywords that are already handled: 0 for a plain action, 1 after if, 2 after else
  // if.
  absl::StatusOr<Action> ParseAction(const std::vector<Token>& toks, size_t from, int line,
                                     int depth, std::string_view what, std::string source) const {
    Action a;
    a.line = line;
    a.source = std::move(source);
    size_t pos = from;
    absl::StatusOr<Pipeline> p = ParsePipe(toks, &pos, depth, false, what, line);
    if (!p.ok()) return p.status();
    a.pipe = *std::move(p);
    return a;
  }

 private:
  // Neither member owns its data, so a Parser must not outlive the name and function table it was
  // given.
  std::string_view name_;
  const TemplateFuncs* funcs_;
};

class Executor {
 public:
  Executor(std::string_view name, const TemplateFuncs* funcs, const TemplateData* data)
      : name_(name), funcs_(funcs), data_(data) {}

  absl::Status Error(const Action& a, std::string_view msg) const {
    return absl::InvalidArgumentError(absl::StrFormat(
        "template: %s:%d: executing \"%s\" at <%s>: %s", name_, a.line, name_, a.source, msg));
  }

  // Finds the function by name, checks the argument count and wraps a failure from the function
  // itself with the action's place. A negative arity turns the count check off.
  absl::StatusOr<TemplateValue> Call(const Action& a, const std::string& name,
                                     std::vector<TemplateValue> args) const {
    const TemplateFunction* fp = nullptr;
    if (funcs_ != nullptr) {
      if (auto it = funcs_->find(name); it != funcs_->end()) fp = &it->second;
    }
    if (fp == nullptr) return Error(a, absl::StrFormat("function %s not defined", base::Quote(name)));
    const TemplateFunction& f = *fp;
    if (f.arity >= 0 && args.size() != static_cast<size_t>(f.arity)) {
      return Error(a, absl::StrFormat("wrong number of args for %s: want %d got %d", name, f.arity,
                                      args.size()));
    }
    absl::StatusOr<TemplateValue> v = f.call(args);
    if (!v.ok())
      return Error(a, absl::StrFormat("error calling %s: %s", name, v.status().message()));
    return v;
  }

  absl::StatusOr<TemplateValue> EvalOperand(const Action& a, const Operand& op) const {
    switch (op.kind) {
      case Operand::kDot: {
        if (data_ == nullptr) return TemplateValue();
        TemplateValue v;
        v.kind = TemplateValue::kMap;
        // Builds Go's printed form of a map, such as map[a:1 b:2], in the order the container
        // iterates.
        v.text = "map[";
        bool first = true;
        for (const auto& [k, val] : *data_) {
          absl::StrAppend(&v.text, first ? "" : " ", k, ":", val);
          first = false;
        }
        v.text += "]";
        return v;
      }
      case Operand::kField: {
        if (data_ == nullptr) return TemplateValue();
        auto it = data_->find(op.fields[0]);
        // A missing key gives "", the zero value of a string map, so it prints as nothing and is
        // false in an if.
        TemplateValue v = TemplateValue::String(it == data_->end() ? "" : it->second);
        // Map values are strings, so a second part has nothing to look into: .a.b fails on b
        // whether or not a exists.
        if (op.fields.size() > 1) {
          return Error(a, absl::StrFormat("can't evaluate field %s in type string", op.fields[1]));
        }
        return v;
      }
      case Operand::kLiteral:
        return op.literal;
      case Operand::kFunc:
        // A function among the arguments gets none of its own: in f g "x", g is called with no
        // arguments and "x" goes to f.
        return Call(a, op.name, {});
      case Operand::kPipe:
        return Pipe(a, *op.pipe);
    }
    return TemplateValue();
  }

  absl::StatusOr<TemplateValue> Pipe(const Action& a, const Pipeline& p) const {
    // The optional tells "nothing piped yet" from a piped value that is itself of kind kNoValue.
    std::optional<TemplateValue> piped;
    for (const Command& cmd : p.commands) {
      const Operand& first = cmd.ops[0];
      if (first.kind != Operand::kFunc) {
        // A plain value must be the first command and stand alone, so .a "x" and f | .a both fail.
        if (cmd.ops.size() > 1 || piped) return Error(a, "can't give argument to non-function");
        absl::StatusOr<TemplateValue> v = EvalOperand(a, first);
        if (!v.ok()) return v.status();
        piped = *std::move(v);
        continue;
      }
      std::vector<TemplateValue> args;
      for (size_t i = 1; i < cmd.ops.size(); ++i) {
        absl::StatusOr<TemplateValue> v = EvalOperand(a, cmd.ops[i]);
        if (!v.ok()) return v.status();
        args.push_back(*std::move(v));
      }
      // The piped value becomes the last argument: .x | f "a" calls f with "a" and then the value
      // of .x.
      if (piped) args.push_back(*std::move(piped));
      absl::StatusOr<TemplateValue> v = Call(a, first.name, std::move(args));
      if (!v.ok()) return v.status();
      piped = *std::move(v);
    }
    // piped is set by now because ParsePipe gives a pipeline at least one command.
    return *std::move(piped);
  }

 private:
  std::string_view name_;
  const TemplateFuncs* funcs_;
  const TemplateData* data_;
};

}  // namespace

// One piece of the parsed tree. Parse uses the then_nodes of a bare root node for the top level. A
// vector member may be declared while Node is still incomplete, which lets nodes nest directly.
struct TextTemplate::Node {
  enum Kind { kText, kAction, kIf };
  Kind kind = kText;
  std::string text;
  text_template_tree::Action action;  // kAction, kIf: the condition
  std::vector<Node> then_nodes, else_nodes;
};

namespace {

using Node = TextTemplate::Node;

// Appends output node by node and recurses into the chosen branch. On an error, out keeps what was
// written so far, and Execute then drops it.
absl::Status ExecNodes(const Executor& ex, const std::vector<Node>& nodes, std::string* out) {
  for (const Node& n : nodes) {
    if (n.kind == Node::kText) {
      out->append(n.text);
      continue;
    }
    absl::StatusOr<TemplateValue> v = ex.Pipe(n.action, n.action.pipe);
    if (!v.ok()) return v.status();
    if (n.kind == Node::kAction) {
      out->append(v->Print());
    } else if (absl::Status s = ExecNodes(ex, v->Truth() ? n.then_nodes : n.else_nodes, out);
               !s.ok()) {
      return s;
    }
  }
  return absl::OkStatus();
}

// The parser's open {{if}} blocks: the nodes being filled, innermost last.
struct Frame {
  // Points into a node vector of the enclosing frame. It stays valid because, while this frame is
  // open, new nodes go into its own branches and the enclosing vector does not grow.
  Node* owner;               // nullptr for the template's top level
  std::vector<Node>* nodes;  // where the next node goes
  bool in_else = false;
  bool chained = false;  // opened by "else if": closes with its parent
};

}  // namespace

absl::StatusOr<TextTemplate> TextTemplate::Parse(std::string_view name, std::string_view text,
                                                 std::shared_ptr<const TemplateFuncs> funcs) {
  const Parser parser(name, funcs.get());
  auto root = std::make_shared<Node>();
  std::vector<Frame> stack{{nullptr, &root->then_nodes}};
  int line = 1;
  bool trim_next = false;
  size_t pos = 0;
  auto add_text = [&](std::string_view t) {
    // The flag covers just the text directly after the trimming action. Clearing it even when that
    // text is empty keeps the trim from reaching past the next action.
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
    // Counts before trimming, so that newlines removed by {{- still move the line number on.
    count_lines(before);
    size_t inner = open + 2;
    // The marker needs white space after the dash: {{- 3}} trims the text before it, while {{-3}}
    // is the number -3.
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
    if (close == std::string_view::npos) return parser.Error(line, "unclosed action");
    std::string_view body = text.substr(inner, close - inner);
    if (body.size() >= 2 && body.back() == '-' && IsSpace(body[body.size() - 2])) {
      body.remove_suffix(1);
      trim_next = true;
    }
    // Errors name the line where the action starts, so it is saved before the body's newlines are
    // counted.
    const int action_line = line;
    count_lines(body);
    pos = close + 2;

    std::string_view trimmed = TrimLeftSpace(TrimRightSpace(body));
    if (trimmed.substr(0, 2) == "/*") {
      if (trimmed.size() < 4 || trimmed.substr(trimmed.size() - 2) != "*/") {
        return parser.Error(action_line, "comment ends before closing delimiter");
      }
      continue;
    }
    absl::StatusOr<std::vector<Token>> toks = parser.Lex(body, action_line);
    if (!toks.ok()) return toks.status();
    const std::string source(trimmed);
    // Stays empty if the action starts with a string or a paren, or holds nothing. Such an action
    // goes on to ParseAction, which reports an empty one as a missing value.
    const std::string first =
        !toks->empty() && toks->front().kind == Token::kWord ? toks->front().text : "";
    const int depth = static_cast<int>(stack.size());
    if (first == "if") {
      if (depth >= kMaxTemplateDepth) {
        return parser.Error(action_line, "max expression depth exceeded");
      }
      absl::StatusOr<Action> a = parser.ParseAction(*toks, 1, action_line, depth, "if", source);
      if (!a.ok()) return a.status();
      std::vector<Node>* into = stack.back().nodes;
      into->push_back(Node{Node::kIf, "", *std::move(a)});
      Node* n = &into->back();
      stack.push_back({n, &n->then_nodes});
    } else if (first == "else") {
      Frame& top = stack.back();
      if (top.owner == nullptr || top.in_else) {
        return parser.Error(action_line, "unexpected {{else}}");
      }
      // From here on nodes go to the else branch, and a second else finds in_else set and fails.
      top.in_else = true;
      top.nodes = &top.owner->else_nodes;
      if (toks->size() > 1) {
        if ((*toks)[1].kind != Token::kWord || (*toks)[1].text != "if") {
          return parser.Error(action_line, "unexpected word after else");
        }
        // An else if chain uses up depth too, since its links open a frame each.
        if (depth >= kMaxTemplateDepth) {
          return parser.Error(action_line, "max expression depth exceeded");
        }
        absl::StatusOr<Action> a = parser.ParseAction(*toks, 2, action_line, depth, "if", source);
        if (!a.ok()) return a.status();
        // An else if becomes an if nested in the else branch, with a chained frame. For if a, else
        // if b, end, the stack grows from 1 to 3 frames; the single end drops the chained one and
        // then its parent.
        top.nodes->push_back(Node{Node::kIf, "", *std::move(a)});
        Node* n = &top.nodes->back();
        stack.push_back({n, &n->then_nodes, false, true});
      }
    } else if (first == "end") {
      if (toks->size() > 1) return parser.Error(action_line, "unexpected word after end");
      while (stack.size() > 1 && stack.back().chained) stack.pop_back();
      // The bottom frame is the template itself and must stay, so an end that finds just that
      // frame has no block to close.
      if (stack.size() == 1) return parser.Error(action_line, "unexpected {{end}}");
      stack.pop_back();
    } else if (first == "range" || first == "with" || first == "define" || first == "template" ||
               first == "block" || first == "break" || first == "continue") {
      // Caught by keyword so that the message names the construct instead of calling it an
      // undefined function.
      return parser.Error(action_line, absl::StrFormat("{{%s}} is not supported", first));
    } else {
      absl::StatusOr<Action> a =
          parser.ParseAction(*toks, 0, action_line, depth, "command", source);
      if (!a.ok()) return a.status();
      stack.back().nodes->push_back(Node{Node::kAction, "", *std::move(a)});
    }
  }
  if (stack.size() > 1) return parser.Error(line, "unexpected EOF");
  TextTemplate t;
  t.name_ = std::string(name);
  t.funcs_ = std::move(funcs);
  t.root_ = std::move(root);
  return t;
}

// Renders into a local string, so the caller gets the full text or an error, not a partial result.
// data may be null; dot and fields then give a default-constructed value.
absl::StatusOr<std::string> TextTemplate::Execute(const TemplateData* data) const {
  const Executor ex(name_, funcs_.get(), data);
  std::string out;
  if (absl::Status s = ExecNodes(ex, root_->then_nodes, &out); !s.ok()) return s;
  return out;
}

}  // namespace qv::gotext
