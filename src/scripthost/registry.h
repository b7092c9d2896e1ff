#pragma once
// The built-in function registry: the check table and the run table (the
// same names in both), the documentation maps in zh-CN and en-US, and the
// typed Function records. A built-in is declared once (Builtin or a typed
// Function with its docs) and Add puts it into every table; the default
// registry is built once, before the first script is compiled, from the
// registration function of each built-in family, and only read afterwards.
//
// Documentation keys are the name followed by "()" ("add_key()"); built-ins
// without a page (documented = false) are callable but have no entry.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "script/task.h"
#include "scripthost/builtin.h"

namespace qv::base {
class Logger;
}

namespace qv::scripthost {

inline constexpr std::string_view kLangZH = "zh-CN";
inline constexpr std::string_view kLangEN = "en-US";

struct PLDoc {
  std::string Language;
  std::string Doc;  // the Markdown page
  std::string Prototype;
  std::string Description;
  bool Deprecated = false;
  std::string RequiredVersion;
  std::map<std::string, std::vector<std::string>> FnCategory;  // language -> words

  // {"language":..,"doc":..,"prototype":..,"description":..,"deprecated":..,
  //  "required_version":..,"fn_category":{..}}
  std::string ToJson() const;
};

// One language's text of a documentation page.
struct DocText {
  std::string prototype;    // "fn url_decode(key: str)"
  std::string description;  // Markdown
  std::string params;       // Markdown, may be empty
  std::string example;      // a script example, may be empty
};

// The page: the heading "### `name()` {#fn-name}", the prototype line in the
// language ("Function prototype: `...`" or "函数原型：`...`"), then the
// description, the parameters and the example.
std::string RenderDoc(std::string_view lang, std::string_view name, const DocText& text);

// A declaration of an old-style built-in. Categories are the en-US words of
// the documentation category table ("String", "Point Operations", ...).
struct Builtin {
  std::string name;
  script::FuncCheck check;
  script::FuncCall call;
  bool documented = true;
  DocText zh, en;
  std::vector<std::string> categories;
};

// The zh-CN word of an en-US category word; empty when the table lacks it.
std::string_view CategoryZH(std::string_view en);

class Registry {
 public:
  // Errors: a name already registered, an unknown category word.
  absl::Status Add(Builtin b);
  // A typed built-in: its generated check and run functions and its docs
  // (made from the texts when the Function carries none).
  absl::Status AddTyped(std::shared_ptr<const Function> f, const DocText& zh, const DocText& en,
                        std::vector<std::string> categories);
  // A second name for a registered built-in: same functions, no docs.
  absl::Status AddAlias(std::string alias, std::string_view of);

  std::shared_ptr<const script::FuncCallTable> CallTable() const { return calls_; }
  std::shared_ptr<const script::FuncCheckTable> CheckTable() const { return checks_; }
  // The map of one language; an unknown language gives an empty map.
  const std::map<std::string, std::shared_ptr<const PLDoc>>& Docs(std::string_view lang) const;
  const std::map<std::string, std::shared_ptr<const Function>>& Typed() const { return typed_; }

 private:
  absl::Status AddDocs(const std::string& name, std::shared_ptr<const PLDoc> zh,
                       std::shared_ptr<const PLDoc> en);

  std::shared_ptr<script::FuncCallTable> calls_ = std::make_shared<script::FuncCallTable>();
  std::shared_ptr<script::FuncCheckTable> checks_ = std::make_shared<script::FuncCheckTable>();
  std::map<std::string, std::shared_ptr<const PLDoc>> zh_, en_;
  std::map<std::string, std::shared_ptr<const Function>> typed_;
};

// The registry scripts are compiled against. A faulty declaration of a
// built-in stops the process with its message (a programming error).
const Registry& DefaultRegistry();

// The 75 names of the script language's built-in library.
const std::vector<std::string_view>& AllBuiltinNames();
bool IsBuiltinName(std::string_view name);

// The logger built-ins write their diagnostics to ("pl-funcs").
std::shared_ptr<base::Logger> FuncsLog();

}  // namespace qv::scripthost
