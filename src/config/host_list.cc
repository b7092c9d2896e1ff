#include <algorithm>

#include "config/source_sections.h"

namespace qv::config {
namespace {

bool Contains(const std::optional<StringList>& list, std::string_view s) {
  return list && std::find(list->begin(), list->end(), s) != list->end();
}

}  // namespace

bool inputHostList::MatchHost(std::string_view host) const { return Contains(Hosts, host); }
bool inputHostList::MatchInput(std::string_view name) const { return Contains(Inputs, name); }

}  // namespace qv::config
