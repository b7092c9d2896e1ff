/*
 * Registers the edit family of built-ins by calling each group's register function in turn, and
 * returns the first failure without trying the rest.
 */
#include "scripthost/fn_edit.h"

#include "scripthost/fn_edit_common.h"

namespace qv::scripthost {

absl::Status RegisterEditBuiltins(Registry& r) {
  for (auto fn : {edit::RegisterPointBuiltins, edit::RegisterCastBuiltin,
                  edit::RegisterKvsBuiltins, edit::RegisterFlowBuiltins,
                  edit::RegisterAggBuiltins, edit::RegisterCacheBuiltins}) {
    if (absl::Status st = fn(r); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost
