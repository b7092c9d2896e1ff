#pragma once
// Grok: regular expressions that name other patterns as %{NAME},
// %{NAME:capture} or %{NAME:capture:type}. DenormalizePattern expands the
// references through a pattern store into RE2 named groups; CompilePattern
// compiles the result into an immutable GrokRegexp that any number of threads
// may run at once. The 78 default patterns are expanded once, at first use.
//
// A capture name used by several groups reads the last of those groups that
// took part in the match (empty when none did).
//
// Some default patterns carry a lean form (LeanForm): for texts their guards
// clear, Run matches with a much smaller expression that RE2 can extract
// submatches from with its fast engines; the captures are the same.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"

namespace re2 {
class RE2;
}

namespace qv::script {

// A cheaper expansion of a pattern: on any text in which none of the guards
// (expressions without captures, matched case-insensitively so that the flags
// of a referencing pattern cannot widen what they must see) matches, it takes
// exactly the paths the full expansion takes, in the same order, so every
// capture comes out the same.
// Forms that could never match there are dropped, bounds that could never
// bind are loosened.
struct LeanForm {
  std::string expr;
  std::vector<std::string> guards;
};

class GrokPattern {
 public:
  // `closed`: the expansion ends outside any escape, \Q...\E or character
  // class, so what follows it in a referencing pattern reads the same.
  GrokPattern(std::string pattern, std::string denormalized,
              std::map<std::string, std::string> varb_type, bool closed = true,
              std::optional<LeanForm> lean = std::nullopt)
      : pattern_(std::move(pattern)),
        denormalized_(std::move(denormalized)),
        varbType_(std::move(varb_type)),
        closed_(closed),
        lean_(std::move(lean)) {}
  const std::string& Pattern() const { return pattern_; }
  const std::string& Denormalized() const { return denormalized_; }
  bool Closed() const { return closed_; }
  // Null when the pattern has no cheaper form.
  const LeanForm* Lean() const { return lean_ ? &*lean_ : nullptr; }
  // Capture name to "int", "float", "str" or "bool".
  std::map<std::string, std::string> TypedVar() const { return varbType_; }
  const std::map<std::string, std::string>& varb_type() const { return varbType_; }

 private:
  std::string pattern_;
  std::string denormalized_;
  std::map<std::string, std::string> varbType_;
  bool closed_;
  std::optional<LeanForm> lean_;
};

using PatternPtr = std::shared_ptr<const GrokPattern>;

class PatternStorageIface {
 public:
  virtual ~PatternStorageIface() = default;
  virtual PatternPtr GetPattern(std::string_view name) const = 0;  // null when absent
  virtual void SetPattern(std::string_view name, PatternPtr p) = 0;
};

// Maps searched first to last; definitions go into the last map.
class PatternStorage : public PatternStorageIface {
 public:
  explicit PatternStorage(std::vector<absl::flat_hash_map<std::string, PatternPtr>> maps = {})
      : maps_(std::move(maps)) {}
  PatternPtr GetPattern(std::string_view name) const override;
  void SetPattern(std::string_view name, PatternPtr p) override;

 private:
  std::vector<absl::flat_hash_map<std::string, PatternPtr>> maps_;
};

// Group numbers are those of the compiled expression, in which only named
// groups capture.
struct SubMatchName {
  std::vector<std::string> name;
  std::vector<int> subexpIndex;
  int subexpCount = 0;
};

using GrokValue = std::variant<std::string, int64_t, double, bool>;

class GrokRegexp {
 public:
  // `lean` (with the same named groups as `re`) is used for texts in which
  // `guard` does not match; both may be null.
  GrokRegexp(PatternPtr pattern, std::shared_ptr<const re2::RE2> re, SubMatchName names,
             std::shared_ptr<const re2::RE2> lean = nullptr,
             std::shared_ptr<const re2::RE2> guard = nullptr);
  const GrokPattern& pattern() const { return *grokPattern_; }
  // "not compiled", "mismatch".
  absl::StatusOr<std::vector<std::string>> Run(std::string_view content, bool trim_space) const;
  absl::StatusOr<std::vector<GrokValue>> RunWithTypeInfo(std::string_view content,
                                                         bool trim_space) const;
  std::pair<std::string, bool> GetValByName(std::string_view name,
                                            const std::vector<std::string>& values) const;
  std::pair<GrokValue, bool> GetValAnyByName(std::string_view name,
                                             const std::vector<GrokValue>& values) const;
  std::pair<GrokValue, bool> GetValCastByName(std::string_view name,
                                              const std::vector<std::string>& values) const;
  const std::vector<std::string>& MatchNames() const { return subMatchNames_.name; }
  bool WithTypeInfo() const { return !grokPattern_->varb_type().empty(); }

 private:
  PatternPtr grokPattern_;
  std::shared_ptr<const re2::RE2> re_;
  std::shared_ptr<const re2::RE2> lean_;
  std::shared_ptr<const re2::RE2> guard_;
  SubMatchName subMatchNames_;
  // Per entry of subMatchNames_.name, every group of that name, in group order.
  std::vector<std::vector<int>> nameGroups_;
};

// References resolve through the first store only; none means every
// reference fails.
absl::StatusOr<PatternPtr> DenormalizePattern(
    std::string_view text, const std::vector<const PatternStorageIface*>& stores);
absl::StatusOr<std::shared_ptr<const GrokRegexp>> CompilePattern(std::string_view text,
                                                                 const PatternStorageIface* store);

struct DenormalizedTable {
  absl::flat_hash_map<std::string, PatternPtr> patterns;
  absl::flat_hash_map<std::string, std::string> errors;
};
// `lean_forms` gives named patterns of the map their cheaper forms.
DenormalizedTable DenormalizePatternsFromMap(
    const absl::flat_hash_map<std::string, std::string>& patterns,
    const std::vector<const PatternStorageIface*>& stores = {},
    const absl::flat_hash_map<std::string, LeanForm>& lean_forms = {});

absl::flat_hash_map<std::string, std::string> CopyDefalutPatterns();
absl::flat_hash_map<std::string, PatternPtr> CopyDenormalizedDefalutPatterns();
// The shared denormalized default table, built once.
const absl::flat_hash_map<std::string, PatternPtr>& DenormalizedDefaults();

// Go's loose conversions of a capture to its declared type.
GrokValue CastValue(std::string_view type, std::string_view text);

}  // namespace qv::script
