#include "gfx/draw_util.h"

#include <algorithm>

#include "core/int32_ops.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"

namespace qxn::gfx {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

int32_t DrawUtil::digitIndex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  switch (c) {
    case u'+': return 10;
    case u'-': return 11;
    case u'/': return 12;
    case u'(': return 13;
    case u')': return 14;
    default: return -1;
  }
}

int32_t DrawUtil::drawImageFontText(Graphics* g, const std::shared_ptr<ImageFrameSource>& set, int32_t base,
                                    std::u16string_view text, int32_t x, int32_t y, int32_t spacing,
                                    int32_t anchor) {
  if (!set) return 0;
  int32_t fw = set->frameWidth(base);
  int32_t fh = set->frameHeight(base);
  int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t whole = wrapMul(fw, n);
  if (anchor & Graphics::HCENTER) {
    x = wrapSub(x, whole / 2);
  } else if (anchor & Graphics::RIGHT) {
    x = wrapSub(x, whole);
  }
  if (anchor & Graphics::VCENTER) {
    y = wrapSub(y, fh / 2);
  } else if (anchor & Graphics::BOTTOM) {
    y = wrapSub(y, fh);
  }
  int32_t advance = wrapAdd(fw, spacing);
  if (g) {
    for (char16_t c : text) {
      int32_t index = digitIndex(c);
      if (index >= 0) set->drawFrameAt(*g, wrapAdd(base, index), x, y);
      x = wrapAdd(x, advance);
    }
  }
  return wrapMul(n, advance);
}

}  // namespace qxn::gfx
