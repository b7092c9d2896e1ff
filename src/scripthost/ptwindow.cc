/*
 * Stores dropped points per stream and releases them around a hit, and hands points that leave a
 * ring unused to the installed point pool. A script point registers its group, may then report a
 * hit, and at the end of its run passes itself to the group's window, which answers with the
 * points to let out. The pool's lock guards only the map of windows; each window guards its ring
 * and countdown with its own mutex.
 */
#include "scripthost/ptwindow.h"

#include <atomic>

#include "absl/strings/str_join.h"
#include "base/logger.h"
#include "scripthost/input.h"

namespace qv::scripthost {

namespace {
// A local static is built on first use, so the slot is ready even for callers that run during
// static initialization.
std::atomic<std::shared_ptr<PointPool>>& PoolSlot() {
  static std::atomic<std::shared_ptr<PointPool>> slot;
  return slot;
}
}  // namespace

void SetPointPool(std::shared_ptr<PointPool> pool) { PoolSlot().store(std::move(pool)); }
std::shared_ptr<PointPool> GetPointPool() { return PoolSlot().load(); }

void PutbackPoints(std::vector<point::PointRef> points) {
  // One reference serves the whole batch, so the pool stays alive to the end of the loop even if
  // another thread replaces it.
  std::shared_ptr<PointPool> pool = GetPointPool();
  if (pool == nullptr) return;
  for (point::PointRef& p : points) {
    if (p != nullptr && p->HasFlag(point::FlagPooled)) pool->Put(std::move(p));
  }
}

uint64_t HashStrings(const std::vector<std::string>& list) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::string& s : list) {
    // Reading bytes as unsigned keeps those above 0x7f from being sign-extended into the upper
    // bits of the hash.
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

PtWindow::PtWindow(int before, int after) : before_(before), after_(after) {}

// Sets the countdown rather than adding to it, so a new hit during a release starts again from
// after_.
void PtWindow::Hit() {
  std::lock_guard lock(mu_);
  hit_ = after_;
}

// While no hit is active, the point takes the next slot and nothing is returned. With before_ = 2,
// points p1 and p2 fill slots 0 and 1; p3 wraps to slot 0 and pushes p1 out to be handed back.
std::vector<point::PointRef> PtWindow::Move(point::PointRef pt) {
  std::vector<point::PointRef> out;
  std::vector<point::PointRef> back;
  {
    std::lock_guard lock(mu_);
    if (hit_ <= 0) {
      if (before_ > 0 && !disable_insert_) {
        // Until the ring is full the next slot is a new one at its end.
        if (pos_ >= static_cast<size_t>(before_)) pos_ = 0;
        if (pos_ == ring_.size()) {
          ring_.push_back(std::move(pt));
        } else {
          if (ring_[pos_] != nullptr) back.push_back(std::move(ring_[pos_]));
          ring_[pos_] = std::move(pt);
        }
        ++pos_;
      }
    } else {
      // The hit is set before the point's own move, so that point counts too: with after_ = 1 only
      // its own call releases. A null point also uses up one step.
      --hit_;
      for (point::PointRef& slot : ring_) {
        if (slot != nullptr) out.push_back(std::move(slot));
        slot = nullptr;
      }
      if (pt != nullptr) out.push_back(std::move(pt));
    }
  }
  // Handed back after the lock is released, so the installed pool's code never runs under this
  // window's mutex.
  if (!back.empty()) PutbackPoints(std::move(back));
  return out;
}

void PtWindow::Deprecated() {
  std::vector<point::PointRef> back;
  {
    std::lock_guard lock(mu_);
    // Stays set for good, so a later Move can't fill the emptied ring again.
    disable_insert_ = true;
    for (point::PointRef& slot : ring_) {
      if (slot != nullptr) back.push_back(std::move(slot));
      slot = nullptr;
    }
  }
  PutbackPoints(std::move(back));
}

WindowPool::Key WindowPool::MakeKey(const std::vector<std::string>& keys,
                                    const std::vector<std::string>& values) {
  // The number of keys tells {"ab"} from {"a", "b"}, whose hashes are equal because the strings
  // are run together.
  return {HashStrings(keys), HashStrings(values), static_cast<uint64_t>(keys.size())};
}

void WindowPool::Register(int before, int after, const std::vector<std::string>& keys,
                          const std::vector<std::string>& values) {
  const Key key = MakeKey(keys, values);
  // Held exclusively from the check to the insert, so two threads can't both create the group's
  // window.
  std::unique_lock lock(mu_);
  // Comes before the bound check, so a group that has a window keeps it without a warning when the
  // pool is full.
  if (pool_.contains(key)) return;
  if (pool_.size() >= kMaxPtWindows) {
    if (!bound_logged_) {
      bound_logged_ = true;
      base::SLogger("pl-window")
          ->Warnf(
              "point_window: %d streams hold a window, the most one script keeps; the stream "
              "%s = %s and later new streams get none until the script is loaded again",
              kMaxPtWindows, absl::StrJoin(keys, ","), absl::StrJoin(values, ","));
    }
    return;
  }
  pool_.emplace(key, std::make_unique<PtWindow>(before, after));
}

PtWindow* WindowPool::Get(const std::vector<std::string>& keys,
                          const std::vector<std::string>& values) {
  std::shared_lock lock(mu_);
  auto it = pool_.find(MakeKey(keys, values));
  // The pointer stays valid as long as the pool lives, because windows are never erased and map
  // growth doesn't move them.
  return it == pool_.end() ? nullptr : it->second.get();
}

void WindowPool::Deprecated() {
  std::unique_lock lock(mu_);
  for (auto& [k, w] : pool_) w->Deprecated();
}

// The window operations of both script points.

void PtCommon::PtWinRegister(int before, int after, const std::vector<std::string>& keys,
                             const std::vector<std::string>& values) {
  if (keys.size() != values.size() || keys.empty() || win_pool_ == nullptr || win_registered_) {
    return;
  }
  // Set even when the full pool refuses the group; later calls then find no window and do nothing.
  win_registered_ = true;
  win_pool_->Register(before, after, keys, values);
  win_keys_ = keys;
  win_values_ = values;
}

void PtCommon::PtWinHit() {
  if (win_pool_ == nullptr || !win_registered_ || win_keys_.size() != win_values_.size() ||
      win_keys_.empty()) {
    return;
  }
  if (PtWindow* w = win_pool_->Get(win_keys_, win_values_)) w->Hit();
}

std::vector<point::PointRef> PtCommon::CallbackPtWinMove() {
  if (win_pool_ == nullptr || !win_registered_) return {};
  PtWindow* w = win_pool_->Get(win_keys_, win_values_);
  if (w == nullptr) return {};
  // Each call advances the window by one step, so it belongs once at the end of a point's run. A
  // kept point passes null and is never returned from here.
  return w->Move(Dropped() ? Point() : nullptr);
}

}  // namespace qv::scripthost
