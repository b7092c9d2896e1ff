#pragma once
// ParsePipeline turns one script text into its syntax tree or into the first
// error of the text, positioned in the script `name`. Safe to call from any
// number of threads at once.

#include <memory>
#include <string_view>

#include "script/ast.h"
#include "script/errchain.h"

namespace qv::script {

struct ParseResult {
  std::unique_ptr<SyntaxTree> tree;  // set on success
  std::unique_ptr<PlError> err;      // set on failure
};

ParseResult ParsePipeline(std::string_view name, std::string_view text);

}  // namespace qv::script
