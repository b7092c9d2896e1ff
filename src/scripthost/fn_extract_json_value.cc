/*
 * Turns JSON text into a script value from the events of the JSON reader. An opening bracket
 * pushes an empty container, Put hands a finished value to the innermost one, and Close pops a
 * container and puts it into its parent. When the stack is empty, Put stores the value in root_,
 * which Take then moves out.
 */
#include "scripthost/fn_extract_json_value.h"

#include <string>
#include <utility>
#include <vector>

#include "gotext/go_json_reader.h"

namespace qv::scripthost::extract {
namespace {

using script::Elem;

// Builds the value with an explicit stack of open containers.
class ValueBuilder : public gotext::GoJsonHandler {
 public:
  void Null() override { Put(std::monostate{}); }
  void Bool(bool v) override { Put(v); }
  void Number(double v) override { Put(v); }
  void String(std::string v) override { Put(std::move(v)); }
  void BeginObject() override { Open(script::NewMap()); }
  void Key(std::string key) override { open_.back().key = std::move(key); }
  void EndObject() override { Close(); }
  void BeginArray() override { Open(script::NewList()); }
  void EndArray() override { Close(); }

  Elem Take() { return std::move(root_); }

 private:
  struct Frame {
    Elem container;
    std::string key;  // the pending member of a map
  };

  void Put(Elem v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = open_.back();
    if (auto* m = std::get_if<script::MapPtr>(&f.container)) {
      (*m)->items[f.key] = std::move(v);  // a later duplicate key wins
    } else {
      std::get<script::ListPtr>(f.container)->items.push_back(std::move(v));
    }
  }
  void Open(Elem container) { open_.push_back({std::move(container), {}}); }
  void Close() {
    // Moved out first because the pop destroys the frame. Put then finds the parent on top, so in
    // [[1]] the inner list lands in the outer one.
    Elem done = std::move(open_.back().container);
    open_.pop_back();
    Put(std::move(done));
  }

  std::vector<Frame> open_;
  Elem root_;
};

}  // namespace

absl::StatusOr<script::Value> DecodeJsonValue(std::string_view text) {
  ValueBuilder b;
  // On an error the half-built value is dropped with b.
  if (absl::Status st = gotext::ReadGoJson(text, &b); !st.ok()) return st;
  return script::Value::Of(b.Take());
}

}  // namespace qv::scripthost::extract
