#pragma once
// Point windows: keep the dropped points around an interesting one. Points are
// grouped by stream-tag keys and values; each group's window keeps the last
// `before` points in a ring (a kept point leaves its slot empty) and, on a
// hit, releases the ring's points and the group's next points while `hit`
// counts down from `after`. Each compiled script owns one pool; windows are
// never removed from it, so a pool holds at most kMaxPtWindows of them (a
// stream past that bound gets no window, with one warning per pool), and a
// ring grows slot by slot as points enter it. Lock order: pool, then window.
//
// Points a window lets go for good are handed back to the process-wide point
// pool when one is installed and the point carries the pooled flag.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "point/point.h"

namespace qv::scripthost {

// The point pool's put-back, installed by the agent (absent by default).
class PointPool {
 public:
  virtual ~PointPool() = default;
  virtual void Put(point::PointRef pt) = 0;
};
// Null uninstalls. Thread-safe.
void SetPointPool(std::shared_ptr<PointPool> pool);
std::shared_ptr<PointPool> GetPointPool();

// Hands each pooled point (flag bit point::FlagPooled) back to the installed
// pool; others, and all when no pool is installed, are simply let go.
void PutbackPoints(std::vector<point::PointRef> points);

// FNV-1a 64 over the strings one after another, nothing between them.
uint64_t HashStrings(const std::vector<std::string>& list);

class PtWindow {
 public:
  PtWindow(int before, int after);

  void Hit();
  // pt: the point when the script dropped it, null when it was kept.
  std::vector<point::PointRef> Move(point::PointRef pt);
  // Stops inserts and hands the ring's points back.
  void Deprecated();

 private:
  std::mutex mu_;
  std::vector<point::PointRef> ring_;  // grows to `before` slots as points enter
  size_t pos_ = 0;
  int hit_ = 0;
  int before_;
  int after_;
  bool disable_insert_ = false;
};

inline constexpr size_t kMaxPtWindows = 100000;

class WindowPool {
 public:
  using Key = std::array<uint64_t, 3>;

  // Creates the group's window when it has none (and the pool is below its
  // bound); an existing one keeps its sizes.
  void Register(int before, int after, const std::vector<std::string>& keys,
                const std::vector<std::string>& values);
  PtWindow* Get(const std::vector<std::string>& keys, const std::vector<std::string>& values);
  // Retires every window (the owning script's cleanup).
  void Deprecated();

 private:
  static Key MakeKey(const std::vector<std::string>& keys, const std::vector<std::string>& values);

  std::shared_mutex mu_;
  std::map<Key, std::unique_ptr<PtWindow>> pool_;
  bool bound_logged_ = false;  // under mu_
};

inline std::shared_ptr<WindowPool> NewManager() { return std::make_shared<WindowPool>(); }

}  // namespace qv::scripthost
