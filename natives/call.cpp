/*
 * Raises the errors for bad native-call arguments and holds the argument reads that need no
 * template. str and widget let a null through and reject an object of another kind; needStr adds
 * the null check. program narrows the VM's owner step by step, with a separate error for each way
 * it can fail.
 */
#include "natives/call.h"

#include "script/vm_game.h"
#include "ui/widget.h"

namespace qxn::natives {

void Call::outside(size_t k) const {
  throw IndexError("argument " + std::to_string(k) + " outside the " + std::to_string(args_.buffer().size()) +
                   "-word argument buffer");
}

void Call::wrongKind(size_t k, const script::Ref& r) {
  throw KindError("argument " + std::to_string(k) + ": unexpected " + r->describe());
}

void Call::nullAt(size_t k) { throw NullError("argument " + std::to_string(k) + " is null"); }

std::optional<std::u16string> Call::str(size_t k) const {
  script::Ref r = ref(k);
  if (!r) return std::nullopt;
  auto* s = script::objectIf<script::StringObject>(r);
  if (!s) wrongKind(k, r);
  return s->text;
}

std::u16string Call::needStr(size_t k) const {
  auto s = str(k);
  if (!s) nullAt(k);
  // nullAt never returns, so the optional holds text here, and it can be moved out.
  return std::move(*s);
}

std::shared_ptr<ui::Widget> Call::widget(size_t k) const {
  script::Ref r = vm_.widgetOf(i(k));
  if (!r) return nullptr;
  auto w = std::dynamic_pointer_cast<ui::Widget>(r);
  if (!w) wrongKind(k, r);
  return w;
}

std::shared_ptr<script::VMGame> Call::program() const {
  // Tested before the owner is fetched, so a quest's VM gets the KindError even when its owner is
  // gone.
  if (vm_.ownerKind() == script::ScriptOwner::kQuest) throw KindError("a quest's VM has no program");
  auto owner = vm_.owner();
  if (!owner) throw NullError("the calling program is gone");
  auto program = std::dynamic_pointer_cast<script::VMGame>(owner);
  if (!program) throw KindError("the caller's owner is not a program: " + owner->ownerName());
  return program;
}

}  // namespace qxn::natives
