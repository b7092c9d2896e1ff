#pragma once
// The record's optional sections are created on first write, as a section
// the file left out starts from zero.

#include <optional>

namespace qv::installer::setup {

template <class T>
T& Section(std::optional<T>& section) {
  if (!section) section.emplace();
  return *section;
}

}  // namespace qv::installer::setup
