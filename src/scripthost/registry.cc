/*
 * Collects the script built-ins with their check and call functions and renders their
 * documentation in Chinese and English. DefaultRegistry runs each family's registration function
 * once, and these fill the registry through Add, AddTyped and AddAlias. Each of the three
 * validates before it writes, so a refused registration changes nothing. The sorted name list at
 * the top stands apart from the registry: name queries read it without building any registry.
 */
#include "scripthost/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "scripthost/fn_edit.h"
#include "scripthost/fn_extract.h"
#include "scripthost/fn_net.h"
#include "scripthost/fn_text.h"
#include "scripthost/fn_time.h"

namespace qv::scripthost {

namespace {

struct CategoryWord {
  std::string_view zh, en;
};
// CategoryZH searches by the English word and signals "unknown" with an empty result, so no
// Chinese word here may be empty.
constexpr CategoryWord kCategories[] = {
    {"其他", "Other"},
    {"Point 操作", "Point Operations"},
    {"字符串操作", "String"},
    {"时间操作", "Time"},
    {"编解码", "Encode/Decode"},
    {"JSON", "JSON"},
    {"网络", "Network"},
    {"RegExp", "RegExp"},
    {"Grok", "Grok"},
    {"聚合", "Aggregation"},
    {"脱敏", "Desensitization"},
    {"类型转换", "Type"},
    {"XML", "XML"},
    {"采样", "Sample"},
};

// Must stay in ascending byte order, because IsBuiltinName does a binary search and would miss
// misplaced names. An underscore sorts before lowercase letters, so "set_tag" precedes "setopt".
constexpr std::string_view kNames[] = {
    "add_key",
    "add_pattern",
    "adjust_timezone",
    "agg_create",
    "agg_metric",
    "append",
    "b64dec",
    "b64enc",
    "cache_get",
    "cache_set",
    "cast",
    "cidr",
    "conv_traceid_w3c_to_dd",
    "cover",
    "create_point",
    "datetime",
    "decode",
    "default_time",
    "default_time_with_fmt",
    "delete",
    "drop",
    "drop_key",
    "drop_origin_data",
    "duration_precision",
    "exit",
    "format_int",
    "geoip",
    "get_key",
    "gjson",
    "grok",
    "group_between",
    "group_in",
    "hash",
    "http_request",
    "json",
    "json_all",
    "kv_split",
    "len",
    "load_json",
    "lowercase",
    "match",
    "mquery_refer_table",
    "nullif",
    "parse_date",
    "parse_duration",
    "parse_int",
    "point_window",
    "pt_kvs_del",
    "pt_kvs_get",
    "pt_kvs_keys",
    "pt_kvs_set",
    "pt_name",
    "query_refer_table",
    "rename",
    "replace",
    "sample",
    "set_measurement",
    "set_tag",
    "setopt",
    "slice_string",
    "sql_cover",
    "strfmt",
    "strlen",
    "timestamp",
    "trim",
    "uppercase",
    "url_decode",
    "url_parse",
    "use",
    "user_agent",
    "vaild_json",
    "valid_json",
    "value_type",
    "window_hit",
    "xml",
};

std::shared_ptr<const PLDoc> MakeDoc(std::string_view lang, std::string_view name,
                                     const DocText& text, const std::vector<std::string>& cats,
                                     bool typed) {
  auto d = std::make_shared<PLDoc>();
  // Only documents of typed built-ins carry their language; for the others the field keeps its
  // default.
  if (typed) d->Language.assign(lang);
  d->Doc = RenderDoc(lang, name, text);
  // Indexing creates the entry, so a function without categories still gets an empty list under
  // its language.
  std::vector<std::string>& words = d->FnCategory[std::string(lang)];
  for (const std::string& c : cats) {
    // The lookup cannot come back empty here, as both callers run CheckCategories first.
    words.emplace_back(lang == kLangZH ? std::string(CategoryZH(c)) : c);
  }
  return d;
}

absl::Status CheckCategories(const std::vector<std::string>& cats) {
  for (const std::string& c : cats) {
    if (CategoryZH(c).empty()) {
      return absl::InvalidArgumentError(absl::StrCat("unknown documentation category: ", c));
    }
  }
  return absl::OkStatus();
}

// Each built-in family adds its registration function to this list.
using RegisterFn = absl::Status (*)(Registry&);
// Families run in this order. An alias needs its target registered already, so one that points
// into another family depends on that family coming earlier.
const std::vector<RegisterFn>& Families() {
  static const std::vector<RegisterFn> families = {
      RegisterEditBuiltins, RegisterExtractBuiltins, RegisterNetBuiltins,
      RegisterTextBuiltins, RegisterTimeBuiltins,
  };
  return families;
}

}  // namespace

std::string PLDoc::ToJson() const {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("language").String(Language);
  w.Key("doc").String(Doc);
  w.Key("prototype").String(Prototype);
  w.Key("description").String(Description);
  w.Key("deprecated").Bool(Deprecated);
  w.Key("required_version").String(RequiredVersion);
  // Each language key maps to an array of category words, written in the order they were
  // registered.
  w.Key("fn_category").SortedObject(FnCategory, [](base::JsonWriter& jw, const auto& words) {
    jw.BeginArray();
    for (const std::string& s : words) jw.String(s);
    jw.EndArray();
  });
  w.EndObject();
  auto out = w.Finish();
  // A writer error is not reported separately: the caller gets an empty string in place of JSON.
  return out.ok() ? *out : std::string();
}

// Builds one Markdown section. The prototype is always printed, while an empty description,
// parameter list or example drops its heading as well. Any language other than kLangZH gets the
// English labels.
std::string RenderDoc(std::string_view lang, std::string_view name, const DocText& text) {
  // Only the anchor swaps underscores for hyphens: add_key is titled `add_key()` but anchored as
  // fn-add-key.
  const std::string anchor = absl::StrReplaceAll(std::string(name), {{"_", "-"}});
  std::string out = absl::StrCat("### `", std::string(name), "()` {#fn-", anchor, "}\n\n");
  absl::StrAppend(&out, lang == kLangZH ? "函数原型：" : "Function prototype: ", "`",
                  text.prototype, "`\n");
  if (!text.description.empty()) {
    absl::StrAppend(&out, "\n",
                    lang == kLangZH ? "函数说明：" : "Function description: ", text.description,
                    "\n");
  }
  if (!text.params.empty()) {
    absl::StrAppend(&out, "\n", lang == kLangZH ? "函数参数：" : "Function parameters:", "\n\n",
                    text.params, "\n");
  }
  if (!text.example.empty()) {
    absl::StrAppend(&out, "\n", lang == kLangZH ? "示例：" : "Example:", "\n\n```python\n",
                    text.example, "\n```\n");
  }
  return out;
}

std::string_view CategoryZH(std::string_view en) {
  for (const CategoryWord& c : kCategories) {
    if (c.en == en) return c.zh;
  }
  // The empty view is the "not found" answer that CheckCategories tests for.
  return {};
}

absl::Status Registry::AddDocs(const std::string& name, std::shared_ptr<const PLDoc> zh,
                               std::shared_ptr<const PLDoc> en) {
  // Documents are keyed with parentheses, unlike checks and calls: "grok" is documented under
  // "grok()". A null document leaves that language's entry as it was, and a non-null one replaces
  // it.
  const std::string key = name + "()";
  if (zh != nullptr) zh_[key] = std::move(zh);
  if (en != nullptr) en_[key] = std::move(en);
  return absl::OkStatus();
}

// Registers a built-in given as plain check and call functions. The name must be new, both
// functions set and each category known, all tested before either map is touched.
absl::Status Registry::Add(Builtin b) {
  if (calls_->contains(b.name) || checks_->contains(b.name)) {
    return absl::AlreadyExistsError(absl::StrCat("built-in registered twice: ", b.name));
  }
  if (!b.check || !b.call) {
    return absl::InvalidArgumentError(absl::StrCat("built-in without check or run: ", b.name));
  }
  if (absl::Status st = CheckCategories(b.categories); !st.ok()) return st;
  (*checks_)[b.name] = std::move(b.check);
  (*calls_)[b.name] = std::move(b.call);
  // An undocumented built-in can be called like the others but does not appear in Docs.
  if (!b.documented) return absl::OkStatus();
  // Only the two functions were moved out of b, so its name, texts and categories are still intact
  // here.
  return AddDocs(b.name, MakeDoc(kLangZH, b.name, b.zh, b.categories, false),
                 MakeDoc(kLangEN, b.name, b.en, b.categories, false));
}

// Registers a built-in described by a Function object. Documents the object already carries are
// kept, and zh and en serve only to fill the missing ones. Categories are checked even when both
// documents are present.
absl::Status Registry::AddTyped(std::shared_ptr<const Function> f, const DocText& zh,
                                const DocText& en, std::vector<std::string> categories) {
  if (f == nullptr) return absl::InvalidArgumentError("null typed built-in");
  if (calls_->contains(f->Name)) {
    return absl::AlreadyExistsError(absl::StrCat("built-in registered twice: ", f->Name));
  }
  if (absl::Status st = CheckCategories(categories); !st.ok()) return st;
  if (f->Doc[0] == nullptr || f->Doc[1] == nullptr) {
    // The object is shared and const, so missing documents go into a copy. Slot 0 holds Chinese
    // and slot 1 English. From here on the registry uses the copy, and the caller's object stays
    // unchanged.
    auto copy = std::make_shared<Function>(*f);
    if (copy->Doc[0] == nullptr) copy->Doc[0] = MakeDoc(kLangZH, f->Name, zh, categories, true);
    if (copy->Doc[1] == nullptr) copy->Doc[1] = MakeDoc(kLangEN, f->Name, en, categories, true);
    f = std::move(copy);
  }
  (*checks_)[f->Name] = f->Check;
  (*calls_)[f->Name] = f->Call;
  // Stored after the replacement above, so the typed entry carries the same documents that Docs
  // returns.
  typed_[f->Name] = f;
  return AddDocs(f->Name, f->Doc[0], f->Doc[1]);
}

// Gives an existing built-in a second name. The target must be registered first. The alias gets
// neither documentation nor a typed entry, so it works in scripts but is absent from Docs.
absl::Status Registry::AddAlias(std::string alias, std::string_view of) {
  auto call = calls_->find(std::string(of));
  auto check = checks_->find(std::string(of));
  if (call == calls_->end() || check == checks_->end()) {
    return absl::NotFoundError(
        absl::StrCat("alias of an unregistered built-in: ", std::string(of)));
  }
  if (calls_->contains(alias)) {
    return absl::AlreadyExistsError(absl::StrCat("built-in registered twice: ", alias));
  }
  // Copied, not moved, so the original name keeps its own check and call.
  script::FuncCall c = call->second;
  script::FuncCheck k = check->second;
  (*calls_)[alias] = std::move(c);
  (*checks_)[alias] = std::move(k);
  return absl::OkStatus();
}

const std::map<std::string, std::shared_ptr<const PLDoc>>& Registry::Docs(
    std::string_view lang) const {
  // An unknown language yields this shared empty map, so the returned reference is valid in that
  // case too.
  static const std::map<std::string, std::shared_ptr<const PLDoc>> kEmpty;
  if (lang == kLangZH) return zh_;
  if (lang == kLangEN) return en_;
  return kEmpty;
}

const Registry& DefaultRegistry() {
  // Built on first use; the language guarantees that concurrent first callers wait for one
  // initialization. The object is never deleted, so references to it stay valid through program
  // exit.
  static const Registry* registry = [] {
    auto* r = new Registry();
    for (RegisterFn fn : Families()) {
      if (absl::Status st = fn(*r); !st.ok()) {
        std::fprintf(stderr, "built-in registry: %s\n", std::string(st.message()).c_str());
        // A registration error, such as a duplicate name or an unknown category, stops the program
        // instead of leaving a partly filled registry in use.
        std::abort();
      }
    }
    return r;
  }();
  return *registry;
}

const std::vector<std::string_view>& AllBuiltinNames() {
  // The views point at string literals, so callers may keep them for as long as the program runs.
  static const std::vector<std::string_view> names(std::begin(kNames), std::end(kNames));
  return names;
}

// Answers from kNames alone: true means the name is listed there, not that a given Registry has
// it. The match is exact, including case.
bool IsBuiltinName(std::string_view name) {
  return std::binary_search(std::begin(kNames), std::end(kNames), name);
}

std::shared_ptr<base::Logger> FuncsLog() {
  // Created once; each caller receives a shared pointer to the same logger.
  static const std::shared_ptr<base::Logger> log = base::SLogger("pl-funcs");
  return log;
}

}  // namespace qv::scripthost
