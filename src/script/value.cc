/*
 * Implements the operations on script values: making and freeing lists and maps, deep comparison,
 * and conversion to text. Freeing, comparing and JSON writing each keep an explicit work list
 * instead of recursing, so nesting depth costs heap and not call stack. NewList and NewMap record
 * what they make in thread-local state while a RunContainers scope is active. When the scope ends,
 * Collect counts references among the recorded containers and empties those that nothing outside
 * them reaches. All the bookkeeping is per thread, so a scope must end on the thread that began
 * it.
 */
#include "script/value.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "base/go_float.h"
#include "base/json_writer.h"

namespace qv::script {
namespace {

// 5 and 6 are the positions of ListPtr and MapPtr in Elem; reordering the variant's alternatives
// breaks this test and the index switches below.
bool IsContainer(const Elem& e) { return e.index() == 5 || e.index() == 6; }

// Containers being freed by the outermost destructor on this thread; nested
// destructors hand their children over instead of recursing.
thread_local std::vector<Elem>* t_pending = nullptr;

// The outermost call owns the work vector and drains it; calls made by destructors inside it see
// t_pending set and only append their children. For three nested lists, the outer one queues the
// middle one, the loop frees that, and its destructor queues the inner one, so the call depth
// stays the same however deep the nesting is.
template <typename Range, typename Take>
void ReleaseChildren(Range& range, Take take) {
  if (t_pending != nullptr) {
    for (auto& x : range) {
      Elem& e = take(x);
      // Only containers are moved out; plain values stay behind and are freed along with the range
      // itself.
      if (IsContainer(e)) t_pending->push_back(std::move(e));
    }
    return;
  }
  std::vector<Elem> work;
  t_pending = &work;
  for (auto& x : range) {
    Elem& e = take(x);
    if (IsContainer(e)) work.push_back(std::move(e));
  }
  while (!work.empty()) {
    // The element is taken off the vector before it dies at the end of the loop body, because its
    // destructor may push onto the same vector.
    Elem e = std::move(work.back());
    work.pop_back();
  }
  // Must be cleared before work goes out of scope, or the next destructor on this thread would
  // push into a dead vector.
  t_pending = nullptr;
}

// Containers made during the active runs of this thread.
struct Tracked {
  std::weak_ptr<List> list;
  std::weak_ptr<Map> map;
};
thread_local std::vector<Tracked> t_tracked;
thread_local std::vector<size_t> t_marks;  // where each active run's entries begin
thread_local size_t t_compact_at = 1024;

// A run that makes many short-lived containers drops their expired records
// now and then, so the records do not grow with every container ever made.
void Track(Tracked t) {
  t_tracked.push_back(std::move(t));
  // Needs an active run, since back() on an empty t_marks is undefined; NewList and NewMap test
  // for that first.
  size_t mark = t_marks.back();
  if (t_tracked.size() - mark < t_compact_at) return;
  // Only entries from the innermost mark on are compacted, so the marks of outer runs still point
  // at the right places.
  auto live_end = std::remove_if(t_tracked.begin() + mark, t_tracked.end(), [](const Tracked& x) {
    return x.list.expired() && x.map.expired();
  });
  t_tracked.erase(live_end, t_tracked.end());
  // The next compaction waits until the records have doubled, which keeps its cost spread over
  // many insertions: 700 survivors give a threshold of 1400, while 100 survivors give the minimum
  // of 1024.
  t_compact_at = std::max<size_t>(1024, 2 * (t_tracked.size() - mark));
}

const void* ContainerOf(const Elem& e) {
  if (auto* l = std::get_if<ListPtr>(&e)) return l->get();
  if (auto* m = std::get_if<MapPtr>(&e)) return m->get();
  return nullptr;
}

// Calls f once per reference and not once per distinct child: a list holding the same map twice
// reports it twice, as the subtraction in Collect needs.
template <typename F>
void ForEachChild(const void* c, bool is_list, F f) {
  if (is_list) {
    for (const Elem& e : static_cast<const List*>(c)->items) {
      if (const void* d = ContainerOf(e)) f(d);
    }
  } else {
    for (const auto& [k, e] : static_cast<const Map*>(c)->items) {
      if (const void* d = ContainerOf(e)) f(d);
    }
  }
}

// Trial deletion: a container whose strong references all come from other
// candidates, and that no externally held candidate reaches, is garbage.
void Collect(size_t mark) {
  struct Cand {
    ListPtr list;
    MapPtr map;
    long ext = 0;
    bool live = false;
  };
  std::vector<Cand> cands;
  absl::flat_hash_map<const void*, size_t> index;
  for (size_t i = mark; i < t_tracked.size(); ++i) {
    // Locking holds every candidate alive until the function returns, so the raw addresses used as
    // keys in index cannot be reused meanwhile.
    Cand c{t_tracked[i].list.lock(), t_tracked[i].map.lock()};
    const void* p = c.list ? static_cast<const void*>(c.list.get()) : c.map.get();
    if (p == nullptr || index.contains(p)) continue;
    // The subtracted one is the reference just taken by lock().
    c.ext = (c.list ? c.list.use_count() : c.map.use_count()) - 1;
    index[p] = cands.size();
    cands.push_back(std::move(c));
  }
  t_tracked.resize(mark);
  if (cands.empty()) return;
  auto ptr = [](const Cand& c) { return c.list ? static_cast<const void*>(c.list.get()) : c.map.get(); };
  // What is left in ext after this pass are references from outside the candidates: variables,
  // host values, or containers that were not recorded.
  for (const Cand& c : cands) {
    ForEachChild(ptr(c), c.list != nullptr, [&](const void* d) {
      if (auto it = index.find(d); it != index.end()) --cands[it->second].ext;
    });
  }
  std::vector<size_t> stack;
  // Candidates with outside references are the roots; the loop after this one spreads live to
  // whatever they reach, so a container with ext 0 survives if a root leads to it.
  for (size_t i = 0; i < cands.size(); ++i) {
    if (cands[i].ext > 0) {
      cands[i].live = true;
      stack.push_back(i);
    }
  }
  while (!stack.empty()) {
    const Cand& c = cands[stack.back()];
    stack.pop_back();
    ForEachChild(ptr(c), c.list != nullptr, [&](const void* d) {
      auto it = index.find(d);
      if (it != index.end() && !cands[it->second].live) {
        cands[it->second].live = true;
        stack.push_back(it->second);
      }
    });
  }
  // Empty the garbage first, then drop our own references.
  std::vector<Elem> dropped;
  // Children are moved aside first, so that no container is destroyed while the candidates are
  // still being walked.
  for (Cand& c : cands) {
    if (c.live) continue;
    if (c.list) {
      for (Elem& e : c.list->items) dropped.push_back(std::move(e));
      c.list->items.clear();
    } else {
      for (auto& [k, e] : c.map->items) dropped.push_back(std::move(e));
      c.map->items.clear();
    }
  }
  // Locals die in reverse order, so holder releases the children while cands still holds the
  // emptied containers; those then go with nothing inside them.
  List holder(std::move(dropped));  // freed iteratively
}

}  // namespace

List::~List() {
  ReleaseChildren(items, [](Elem& e) -> Elem& { return e; });
}

Map::~Map() {
  ReleaseChildren(items, [](auto& kv) -> Elem& { return kv.second; });
}

ListPtr NewList(std::vector<Elem> items) {
  auto l = std::make_shared<List>(std::move(items));
  // Outside a run nothing is recorded, so a cycle built from such containers is not collected
  // here.
  if (!t_marks.empty()) Track({l, {}});
  return l;
}

MapPtr NewMap() {
  auto m = std::make_shared<Map>();
  if (!t_marks.empty()) Track({{}, m});
  return m;
}

RunContainers::RunContainers() { t_marks.push_back(t_tracked.size()); }

RunContainers::~RunContainers() {
  size_t mark = t_marks.back();
  t_marks.pop_back();
  // The mark is popped first, so the enclosing run is current again while garbage is freed. The
  // min keeps resize in Collect from growing the vector.
  Collect(std::min(mark, t_tracked.size()));
}

DType DectDataType(const Elem& e) {
  switch (e.index()) {
    case 0: return DType::kNil;
    case 1: return DType::kBool;
    case 2: return DType::kInt;
    case 3: return DType::kFloat;
    case 4: return DType::kStr;
    case 5: return DType::kList;
    case 6: return DType::kMap;
    default: return DType::kInvalid;
  }
}

// Walks pairs from a work list, stopping at the first difference. A pair of containers met again
// is skipped, which ends cycles and is sound because a mismatch found anywhere else still returns
// false.
bool DeepEqual(const Elem& a, const Elem& b) {
  std::vector<std::pair<const Elem*, const Elem*>> work{{&a, &b}};
  std::set<std::pair<const void*, const void*>> seen;
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Makes the std::get calls on y below valid, and is also why int 1 and float 1.0 differ.
    if (x->index() != y->index()) return false;
    if (const auto* lx = std::get_if<ListPtr>(x)) {
      const ListPtr& ly = std::get<ListPtr>(*y);
      // The same container on both sides is equal without a look inside, even if it holds a NaN,
      // which would differ from itself when compared as a plain value.
      if (*lx == ly) continue;
      if (!*lx || !ly) return false;
      if (!seen.insert({lx->get(), ly.get()}).second) continue;
      if ((*lx)->items.size() != ly->items.size()) return false;
      for (size_t i = 0; i < ly->items.size(); ++i) work.push_back({&(*lx)->items[i], &ly->items[i]});
    } else if (const auto* mx = std::get_if<MapPtr>(x)) {
      const MapPtr& my = std::get<MapPtr>(*y);
      if (*mx == my) continue;
      if (!*mx || !my) return false;
      if (!seen.insert({mx->get(), my.get()}).second) continue;
      if ((*mx)->items.size() != my->items.size()) return false;
      for (const auto& [k, v] : (*mx)->items) {
        auto it = my->items.find(k);
        if (it == my->items.end()) return false;
        work.push_back({&v, &it->second});
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

absl::StatusOr<std::string> ToJson(const Elem& root) {
  // An explicit stack keeps deep values off the call stack; `open` holds the
  // containers on the current path, which is how a cycle shows.
  struct Frame {
    // Either list with index i or map with iterator it is in use; the other pair stays unset.
    const List* list = nullptr;
    const Map* map = nullptr;
    size_t i = 0;
    std::map<std::string, Elem, std::less<>>::const_iterator it;
  };
  base::JsonWriter w;
  std::vector<Frame> stack;
  absl::flat_hash_set<const void*> open;
  // Writes a plain value at once, but for a container only opens it and pushes a frame; the loop
  // below writes the children and the closing bracket.
  auto write = [&](const Elem& e) -> absl::Status {
    switch (e.index()) {
      case 0: w.Null(); break;
      case 1: w.Bool(std::get<bool>(e)); break;
      case 2: w.Int(std::get<int64_t>(e)); break;
      case 3: w.Double(std::get<double>(e)); break;
      case 4: w.String(std::get<std::string>(e)); break;
      case 5: {
        const List* l = std::get<ListPtr>(e).get();
        if (l == nullptr) {
          w.Null();
          break;
        }
        // Entries leave open when their container closes, so a list held twice side by side is
        // fine, and only one found inside itself is an error.
        if (!open.insert(l).second) {
          return absl::InvalidArgumentError(
              "json: unsupported value: encountered a cycle via []interface {}");
        }
        w.BeginArray();
        stack.push_back({l, nullptr, 0, {}});
        break;
      }
      case 6: {
        const Map* m = std::get<MapPtr>(e).get();
        if (m == nullptr) {
          w.Null();
          break;
        }
        if (!open.insert(m).second) {
          return absl::InvalidArgumentError(
              "json: unsupported value: encountered a cycle via map[string]interface {}");
        }
        w.BeginObject();
        stack.push_back({nullptr, m, 0, m->items.begin()});
        break;
      }
      default:
        return absl::InvalidArgumentError("json: unsupported type");
    }
    return w.status();
  };
  if (absl::Status s = write(root); !s.ok()) return s;
  while (!stack.empty()) {
    // This reference is dead once write() pushes a frame and the vector reallocates, so the index
    // and the iterator are advanced before write() runs and f is not used after it.
    Frame& f = stack.back();
    absl::Status s;
    if (f.list != nullptr) {
      if (f.i == f.list->items.size()) {
        open.erase(f.list);
        stack.pop_back();
        w.EndArray();
        continue;
      }
      s = write(f.list->items[f.i++]);
    } else {
      if (f.it == f.map->items.end()) {
        open.erase(f.map);
        stack.pop_back();
        w.EndObject();
        continue;
      }
      const auto& [k, v] = *f.it++;
      w.Key(k);
      s = write(v);
    }
    if (!s.ok()) return s;
    // A container held many times over is written out in full each time, so
    // the text can grow far beyond the values' own size.
    if (w.text().size() > kMaxStringLen) return absl::InvalidArgumentError("string too long");
  }
  return w.Finish();
}

// A string is returned as it is at the top level but quoted inside a container: the text a stays
// a, while a list holding it becomes ["a"].
absl::StatusOr<std::string> Conv2String(const Elem& v, DType t) {
  // A kind that does not match the content is a caller's mistake; it must
  // give the error, not an exception from the variant.
  if (t >= DType::kBool && t <= DType::kMap && DectDataType(v) != t) {
    return absl::InvalidArgumentError(
        absl::StrCat("unsupported data type ", static_cast<uint32_t>(t)));
  }
  switch (t) {
    case DType::kNil: return std::string();
    case DType::kBool: return std::string(std::get<bool>(v) ? "true" : "false");
    case DType::kInt: return absl::StrCat(std::get<int64_t>(v));
    case DType::kFloat: return base::FormatFloat(std::get<double>(v), 'f', -1);
    case DType::kStr: return std::get<std::string>(v);
    case DType::kList:
    case DType::kMap: {
      auto j = ToJson(v);
      if (!j.ok()) return j.status();
      return j;
    }
    default:
      return absl::InvalidArgumentError(
          absl::StrCat("unsupported data type ", static_cast<uint32_t>(t)));
  }
}

}  // namespace qv::script
