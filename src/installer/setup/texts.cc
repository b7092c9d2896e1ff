#include "installer/setup/texts.h"

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "gateway/mask.h"
#include "web/url_token_mask.h"

namespace qv::installer::setup {

std::shared_ptr<base::Logger> UpgradeLog() { return base::SLogger("upgrade"); }

std::string GoSyntax(const std::vector<std::string>& list) {
  std::vector<std::string> quoted;
  for (const std::string& s : list) quoted.push_back(base::Quote(s));
  return "[]string{" + absl::StrJoin(quoted, ", ") + "}";
}

std::string GoSyntax(const std::map<std::string, std::string>& map) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : map) pairs.push_back(base::Quote(k) + ":" + base::Quote(v));
  return "map[string]string{" + absl::StrJoin(pairs, ", ") + "}";
}

std::string maskPassword(std::string_view text) {
  if (text.size() <= 5) return std::string(text);
  return std::string(text.substr(0, 5)) + std::string(text.size() - 5, '*');
}

std::string MaskURLList(std::string_view urls) {
  std::vector<std::string> masked;
  for (absl::string_view u : absl::StrSplit(base::ToAbsl(urls), ','))
    masked.push_back(web::MaskURLToken(base::ToStd(u), web::TokenMask::kKeepPrefix));
  return absl::StrJoin(masked, ",");
}

}  // namespace qv::installer::setup
