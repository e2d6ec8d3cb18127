#pragma once
// What the widget families share: widget arguments by kind, the handles they answer with, the text form of a
// widget in log lines, and the tree's limits.
#include <cstdint>
#include <memory>
#include <string>

#include "natives/call.h"
#include "platform/errors.h"
#include "ui/widget.h"

namespace qxn::natives {

// Nesting below a window: the paint, layout and destroy walks recurse once a level.
inline constexpr int32_t kMaxTreeDepth = 256;

// The widget of argument k as T: NullError when it names no widget, KindError for another kind.
template <class T = ui::Widget>
std::shared_ptr<T> needWidget(Call& c, size_t k) {
  auto w = c.widget(k);
  if (!w) throw NullError("argument " + std::to_string(k) + " names no widget");
  auto t = std::dynamic_pointer_cast<T>(w);
  if (!t) throw KindError("argument " + std::to_string(k) + ": unexpected " + w->describe());
  return t;
}

// The widget handle scripts keep: element 33 of the property array; 0 for none.
inline int32_t widgetHandle(const ui::Widget* w) { return w ? w->p(33) : 0; }

// A temporary handle of the widget's property array; 0 for none.
inline int32_t arrayHandle(Call& c, const ui::Widget* w) { return w ? c.ret(w->properties()) : 0; }

// "Kind#id(name)", escaped for one log line.
std::string textForm(const ui::Widget* w);

}  // namespace qxn::natives
