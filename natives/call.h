#pragma once
// One native call as its handler sees it: the calling VM, the id and the VM's argument buffer. Handlers read
// their arguments only through Call, so that every read is checked the same way:
//
//   i(k)            the int in word k; IndexError past the buffer (words the call did not fill keep what an
//                   earlier call left there, as the scripts expect)
//   flag(k)         word k == 1
//   obj<T>(k)       the object of handle k as T: null passes (nullptr), another kind is a KindError. T is a script
//                   object class or an interface a host object implements (cross-cast).
//   need<T>(k)      as obj, but NullError for null
//   str(k)          the text of a string handle (a constant of the program or a string object), nullopt for null
//   needStr(k)      as str, NullError for null
//   hosted<T>(k)    the object behind a Hosted<T> handle (null passes)
//   widget(k)       the widget whose property array handle k is (ScriptVM::widgetOf)
//   program()       the calling program (KindError for a quest's VM, NullError once it is gone)
//   ret(obj)        a temporary handle for the result (0 for null); retBool; retString
//   countDraw()     the script drawing calls' counter
//
// A handler is a plain function `int32_t f(natives::Call&)`, registered as natives::native<f>: a plain function
// pointer, which the interpreter calls directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "script/host_objects.h"
#include "script/native_dispatch.h"
#include "script/object.h"
#include "script/script_vm.h"

namespace qxn::ui {
class Widget;
}
namespace qxn::script {
class VMGame;
}

namespace qxn::natives {

class Call {
 public:
  Call(script::ScriptVM& vm, int32_t id, script::NativeArgs args) : vm_(vm), id_(id), args_(args) {}

  script::ScriptVM& vm() const { return vm_; }
  // The native id, sign-extended from 16 bits.
  int32_t id() const { return id_; }
  // The words the call passed (the handler reads the words its id needs, whatever the count).
  int32_t argc() const { return args_.argc; }
  script::NativeArgs args() const { return args_; }

  int32_t i(size_t k) const {
    const auto words = args_.buffer();
    if (k >= words.size()) [[unlikely]] outside(k);
    return words[k];
  }
  bool flag(size_t k) const { return i(k) == 1; }

  // The object of handle k, unchecked for kind (null for 0).
  script::Ref ref(size_t k) const { return vm_.resolveHandle(i(k)); }

  template <class T>
  std::shared_ptr<T> obj(size_t k) const {
    script::Ref r = ref(k);
    if (!r) return nullptr;
    if constexpr (std::is_base_of_v<script::Object, T>) {
      T* p = script::objectIf<T>(r);
      if (!p) wrongKind(k, r);
      return std::shared_ptr<T>(std::move(r), p);
    } else {
      T* p = dynamic_cast<T*>(r.get());
      if (!p) wrongKind(k, r);
      return std::shared_ptr<T>(std::move(r), p);
    }
  }
  template <class T>
  std::shared_ptr<T> need(size_t k) const {
    auto p = obj<T>(k);
    if (!p) nullAt(k);
    return p;
  }

  std::optional<std::u16string> str(size_t k) const;
  std::u16string needStr(size_t k) const;

  template <class T>
  std::shared_ptr<T> hosted(size_t k) const {
    script::Ref r = ref(k);
    if (!r) return nullptr;
    auto* h = script::objectIf<script::Hosted<T>>(r);
    if (!h) wrongKind(k, r);
    return h->get();
  }
  // As hosted, but NullError for null or a cleared wrapper.
  template <class T>
  std::shared_ptr<T> needHosted(size_t k) const {
    auto p = hosted<T>(k);
    if (!p) nullAt(k);
    return p;
  }

  std::shared_ptr<ui::Widget> widget(size_t k) const;
  std::shared_ptr<script::VMGame> program() const;

  int32_t ret(const script::Ref& object) const { return object ? vm_.registerObject(object) : 0; }
  static int32_t retBool(bool v) { return v ? 1 : 0; }
  int32_t retString(std::u16string text) const { return vm_.registerObject(script::makeString(std::move(text))); }
  static void countDraw() { script::ScriptVM::drawCounter.fetch_add(1, std::memory_order_relaxed); }

 private:
  [[noreturn, gnu::cold]] void outside(size_t k) const;
  [[noreturn, gnu::cold]] static void wrongKind(size_t k, const script::Ref& r);
  [[noreturn, gnu::cold]] static void nullAt(size_t k);

  script::ScriptVM& vm_;
  int32_t id_;
  script::NativeArgs args_;
};

using Handler = int32_t (*)(Call&);

// The registry's plain function for a handler.
template <Handler F>
int32_t native(script::ScriptVM& vm, int32_t id, script::NativeArgs args) {
  Call call(vm, id, args);
  return F(call);
}

}  // namespace qxn::natives
