#pragma once
// The commented sample of the main configuration file, shown as the sample
// configuration in the configuration-information table; it is never written
// as the main file. Its values agree with DefaultConfig except that it lists
// the usual default inputs, sets the ip and host global tags to their
// placeholders, holds a [crypto] section, and leaves out (or only comments)
// the keys operators rarely change.

#include <string>
#include <string_view>

namespace qv::config {

// The sample with `doc_domain` (the process-wide documentation domain,
// "not-set" by default) in its example gateway URL.
std::string MainConfSample(std::string_view doc_domain);

}  // namespace qv::config
