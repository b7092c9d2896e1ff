/*
 * Exercises template detection, rendering, registration and the update path of the store. Each
 * store test builds its own KV, so values and watchers do not leak between tests; the update
 * counter is shared by the process. Callbacks run inside UpdateValues on the test's thread, so
 * results can be checked as soon as it returns.
 */
#include "kv/kv_store.h"

#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "kv/kv_metrics.h"

namespace qv::kv {
namespace {

using Confs = std::map<std::string, std::string>;

TEST(IsKVTemplate, Cases) {
  struct Case {
    const char* text;
    bool want;
  };
  // The pair must open and close on one line. An opening left unfinished on the first line does
  // not hide a full pair on the second, and "}}" before "{{" does not count.
  const Case cases[] = {
      {"a = \"{{.key}}\"", true}, {"{{}}", true},        {"{{\n}}", false},
      {"{{ a\n b }}", false},     {"{{ a\n{{b}}", true}, {"no braces", false},
      {"}} then {{", false},      {"x\n{{.k}}\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKVTemplate(c.text), c.want) << c.text;
}

// The callback keeps the bare pointer, so the vector must outlive every update of the store it is
// registered with.
KVReloadFunc Recorder(std::vector<Confs>* calls) {
  return [calls](const Confs& confs) {
    calls->push_back(confs);
    return absl::OkStatus();
  };
}

TEST(KV, EmptyStoreRendersEmptyAndDefaults) {
  KV kv;
  EXPECT_EQ(*kv.ReplaceKV("v={{.key}}"), "v=");
  EXPECT_EQ(*kv.ReplaceKV("v={{ .key | default \"x\" }}"), "v=x");
  // An unknown function fails while parsing, but a field of a field parses and fails only on
  // execution; the two prefixes tell these apart.
  absl::StatusOr<std::string> bad = kv.ReplaceKV("{{ nope }}");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(std::string(bad.status().message()), testing::StartsWith("read template failed: "));
  bad = kv.ReplaceKV("{{ .a.b }}");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(std::string(bad.status().message()),
              testing::StartsWith("execute template failed: "));
}

TEST(KV, RegisterRules) {
  std::vector<Confs> calls;
  const KVRegisterOption multi1{.IsMultiConf = true, .ConfName = "k1"};
  const KVRegisterOption multi2{.IsMultiConf = true, .ConfName = "k2"};
  struct Step {
    const char* name;
    std::string watcher, conf;
    bool with_reload;
    std::optional<KVRegisterOption> opt;
    std::string error;  // "" for success
  };
  // The steps share one store and build on each other. "no reload" has to come before "first",
  // because a callback is required only when the watcher is created. The refused steps before it
  // must not create "input", or "first" would meet an existing watcher.
  const Step steps[] = {
      {"not a template", "input", "a = 1", true, multi1,
       "conf is not a template, should contain string like '{{.key}}'"},
      {"multi without name", "input", "{{.a}}", true, KVRegisterOption{.IsMultiConf = true},
       "confName is required when IsMultiConf is true"},
      {"bad template", "input", "{{ nope }}", true, multi1, "replace kv failed: read template"},
      {"no reload", "input", "{{.a}}", false, multi1, "reload is nil"},
      {"first", "input", "{{.a}}", true, multi1, ""},
      {"second name", "input", "{{.b}}", true, multi2, ""},
      {"same name again", "input", "{{.c}}", true, multi1, "kv conf name already exists: k1"},
      {"single watcher", "single", "{{.a}}", true, std::nullopt, ""},
      {"single watcher again", "single", "{{.b}}", true, multi1,
       "kv watcher already exists: single"},
  };
  KV kv;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    absl::Status st =
        kv.Register(s.watcher, s.conf, s.with_reload ? Recorder(&calls) : nullptr, s.opt);
    if (s.error.empty()) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_THAT(std::string(st.message()), testing::StartsWith(s.error));
    }
  }
  // The refused "{{.c}}" has not replaced the text of k1. Without a configuration name, the
  // template is filed under the watcher's own name, "single".
  EXPECT_EQ(kv.Templates("input"), (Confs{{"k1", "{{.a}}"}, {"k2", "{{.b}}"}}));
  EXPECT_EQ(kv.Templates("single"), (Confs{{"single", "{{.a}}"}}));
  // Registering renders the template but does not call back.
  EXPECT_TRUE(calls.empty());
}

TEST(KV, UpdateHandsChangedTextsToTheWatcher) {
  std::vector<Confs> calls;
  KV kv;
  const KVRegisterOption o1{.IsMultiConf = true, .ConfName = "k1"};
  const KVRegisterOption o2{.IsMultiConf = true, .ConfName = "k2"};
  ASSERT_TRUE(kv.Register("input", "a = \"{{.a}}\"", Recorder(&calls), o1).ok());
  ASSERT_TRUE(kv.Register("input", "b = \"{{.b}}\"", Recorder(&calls), o2).ok());

  // k1 goes from a = "" to a = "1" and is reported; k2 still renders b = "" and is left out.
  kv.UpdateValues({{"a", "1"}});
  kv.UpdateValues({{"a", "1"}});  // nothing changed
  // Only k2 changes now, so k1 is missing from the second call although both belong to one
  // watcher.
  kv.UpdateValues({{"a", "1"}, {"b", "2"}});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Confs{{"k1", "a = \"1\""}}));
  EXPECT_EQ(calls[1], (Confs{{"k2", "b = \"2\""}}));
  EXPECT_EQ(*kv.ReplaceKV("{{.b}}"), "2");
  // At least 2, not exactly 2: the counter is process-wide and other tests may use the same
  // watcher name.
  EXPECT_GE(KVUpdateTotal()->WithLabelValues({"input"})->Value(), 2);
}

// ReplaceKV takes the shared lock, so this would deadlock or worse if the callback ran with the
// exclusive lock held. The text seen also shows that the new values are in place before the
// callback.
TEST(KV, CallbackMayUseTheStore) {
  KV kv;
  std::string seen;
  ASSERT_TRUE(kv.Register("w", "{{.a}}", [&](const Confs&) {
                  seen = *kv.ReplaceKV("{{.a}}");
                  return absl::OkStatus();
                }).ok());
  kv.UpdateValues({{"a", "v"}});
  EXPECT_EQ(seen, "v");
}

}  // namespace
}  // namespace qv::kv
