#pragma once
// Points of line-protocol lines built from what the parser's scan found
// (lineproto::ScannedLine) instead of reading the parsed point again: the
// scan already walked every tag and field, so the key-values come from its
// views in one more pass.

#include "point/lineproto/field_store.h"
#include "point/lineproto/parser.h"
#include "point/point.h"
#include "point/point_blocks.h"

namespace qv::point {

// What FromModelsLP(lp, store, blocks, check) gives, for a point whose line
// the scan describes.
PointRef FromScannedLP(const lineproto::Point& lp, const lineproto::ScannedLine& scan,
                       lineproto::FieldStore& store, PointBlocks& blocks, bool check = true);

}  // namespace qv::point
