/*
 * Splits the output between head_, which is filled once and then left alone, and tail_, which
 * holds the latest bytes; dropped_ counts what was cut between them.
 */
#include "upgrader/bounded_output.h"

#include <algorithm>

#include "absl/strings/str_cat.h"

namespace qv::upgrader {

void BoundedOutput::Append(std::string_view data) {
  const size_t to_head = std::min(data.size(), keep_ - std::min(keep_, head_.size()));
  head_.append(data.substr(0, to_head));
  data.remove_prefix(to_head);
  if (data.size() >= keep_) {
    // Only the end of this piece can stay.
    dropped_ += tail_.size() + data.size() - keep_;
    tail_.assign(data.substr(data.size() - keep_));
    return;
  }
  tail_.append(data);
  // Waiting for twice keep_ means the front is erased at most once for every keep_ bytes appended.
  if (tail_.size() > 2 * keep_) {
    const size_t extra = tail_.size() - keep_;
    dropped_ += extra;
    tail_.erase(0, extra);
  }
}

std::string BoundedOutput::Text() const {
  // tail_ may hold more than keep_ bytes here, and the surplus counts as left out.
  const size_t extra = tail_.size() > keep_ ? tail_.size() - keep_ : 0;
  const uint64_t left_out = dropped_ + extra;
  const absl::string_view end = absl::string_view(tail_).substr(extra);
  if (left_out == 0) return absl::StrCat(head_, end);
  return absl::StrCat(head_, "\n... ", left_out, " bytes left out ...\n", end);
}

std::string BoundedOutput::Last(size_t n) const {
  // head_ may be joined to tail_ only when no bytes between them are gone.
  if (tail_.size() >= n || dropped_ > 0) {
    return tail_.substr(tail_.size() - std::min(n, tail_.size()));
  }
  const std::string all = head_ + tail_;
  return all.substr(all.size() - std::min(n, all.size()));
}

}  // namespace qv::upgrader
