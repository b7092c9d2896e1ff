#pragma once
// Start-up of the point package, once per process before any point is made:
// the environment switches, then unsigned integers in the line-protocol
// parser. A variable counts when present, the empty value included; start-up
// turns switches on only, never off.

namespace qv::point {

// ENV_DEFAULT_ENCODING (by EncodingStr), ENV_ENABLE_MIXED_ARRAY_FIELD,
// ENV_ENABLE_DICT_FIELD.
void LoadEnvs();
// LoadEnvs and EnableUintSupport, the first call only.
void Init();

}  // namespace qv::point
