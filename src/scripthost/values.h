#pragma once
// The value forms shared by both script points and the built-ins: host values
// (the point model's plain values) turned into script kinds, lists normalised,
// and the one text form of a script value (Conv2String: loose scalars, floats
// in plain shortest decimal, lists and maps as compact sorted HTML-safe JSON,
// nil as ""). The texts come from the Go-exact formats of base/, through the
// script language's own Conv2String and ToJson.

#include <string>

#include "absl/status/statusor.h"
#include "point/plain_value.h"
#include "script/value.h"

namespace qv::scripthost {

// Conv2String(value, kind): the script language's text form; a kind that
// does not match the content gives "unsupported data type %d".
using script::Conv2String;

// Value normalisation of a host value: strings and bytes become str, signed
// and unsigned integers int (same low 64 bits), floats float, booleans bool,
// maps map, lists list (each element normalised alike), null nil. Lists and
// maps are made fresh (NewList/NewMap), so they belong to the current run.
script::Value FromPlain(const point::PlainValue& v);

// A scalar script value as a host value: false for lists, maps and contents of
// no script type (the packers refuse those anyway, so nothing recurses).
bool ScalarToPlain(const script::Elem& e, point::PlainValue* out);

// The host form of a script value that may be a container, one level deep
// where packing needs it: false when an element is itself a container.
bool ListToPlain(const script::List& l, point::PlainList* out);
bool MapToPlain(const script::Map& m, point::PlainMap* out);

// The JSON text of a host value ("" never: a failure is the writer's error).
absl::StatusOr<std::string> PlainJson(const point::PlainValue& v);

// Value normalisation with string output (the form a tag takes): any kind but
// nil becomes its Conv2String text; nil or a failed conversion gives "".
std::string TagText(const script::Elem& e, script::DType t);

}  // namespace qv::scripthost
