#pragma once
// The rows of a cell grid as scripts pass them: a vector of byte arrays, one a row.
#include "gfx/draw_util.h"
#include "natives/call.h"
#include "platform/errors.h"

namespace qxn::natives {

// KindError for an element that is not a byte array, NullError for a null vector or row.
inline gfx::DrawUtil::ByteRows cellRows(Call& c, size_t k) {
  gfx::DrawUtil::ByteRows rows;
  for (const script::Ref& e : c.need<script::VectorObject>(k)->snapshot()) {
    if (!e) throw NullError("a null cell row");
    auto* bytes = script::objectIf<script::ByteArray>(e);
    if (!bytes) throw KindError("cell row: unexpected " + e->describe());
    rows.push_back(bytes->data);
  }
  return rows;
}

}  // namespace qxn::natives
