#pragma once
// Script values. A Value is a content (Elem) with its DType tag; list elements
// and map values are held as bare Elems whose tag DectDataType works out again.
// Lists and maps are shared by reference: every holder sees a change.
//
// Containers are freed iteratively, so a list nested a million deep does not
// overflow the stack. Containers made by NewList/NewMap while a run is active
// (a RunContainers scope on this thread) are looked at when the run ends: those
// that only cycles among themselves still hold are emptied, so a list or map
// that contains itself does not leak. Hosts keep lists and maps that outlive a
// run as their own (converted) values, since a cycle they hold is theirs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/statusor.h"
#include "script/ast.h"

namespace qv::script {

struct List;
struct Map;
using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<Map>;

// A host value of a kind the language does not know.
struct Opaque {
  friend bool operator==(const Opaque&, const Opaque&) { return true; }
};

// nil, bool, int, float, str, list, map, and a value of no script type.
using Elem = std::variant<std::monostate, bool, int64_t, double, std::string, ListPtr, MapPtr, Opaque>;

struct List {
  List() = default;
  explicit List(std::vector<Elem> v) : items(std::move(v)) {}
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List();
  std::vector<Elem> items;
};

struct Map {
  Map() = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  ~Map();
  std::map<std::string, Elem, std::less<>> items;  // byte order of the keys
};

ListPtr NewList(std::vector<Elem> items = {});
MapPtr NewMap();

// The DType of a bare content: nil for monostate, invalid for Opaque.
DType DectDataType(const Elem& e);

struct Value {
  Elem v;
  DType type = DType::kVoid;

  static Value Void() { return {}; }
  static Value Nil() { return {std::monostate{}, DType::kNil}; }
  static Value Of(Elem e) {
    DType t = DectDataType(e);
    return {std::move(e), t};
  }
};

// Deep equality: same kind and equal contents, recursively (an int never
// equals a float inside containers; two contents without value are equal).
// Cycles compare as equal where they meet again.
bool DeepEqual(const Elem& a, const Elem& b);

// A string built by + or a text form of a container may not grow beyond this.
inline constexpr size_t kMaxStringLen = 32u << 20;

// The JSON text of a content: keys sorted, no blanks, HTML-safe escapes. A
// NaN or infinity, or a container that contains itself, is an error, and so
// is a text longer than kMaxStringLen ("string too long").
absl::StatusOr<std::string> ToJson(const Elem& e);

// The text form of a value (see the run context's Conv2String).
absl::StatusOr<std::string> Conv2String(const Elem& v, DType t);

// While alive, containers made on this thread by NewList/NewMap are recorded;
// on destruction those held only by cycles among the recorded ones are emptied.
// Scopes nest; each collects what was made during its own life.
class RunContainers {
 public:
  RunContainers();
  ~RunContainers();
  RunContainers(const RunContainers&) = delete;
  RunContainers& operator=(const RunContainers&) = delete;
};

}  // namespace qv::script
