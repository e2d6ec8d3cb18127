// Stand-in for the script program registry until it is built: programs in a top-down order, their VMs, cycle,
// input offers and drawing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "script/script_vm_calls.h"

namespace qxn::net {
class NetMessage;
}
namespace qxn::gfx {
class Graphics;
}

namespace qxn::script {

class VMGame {
 public:
  explicit VMGame(std::u16string name) : name_(std::move(name)) {}
  const std::u16string& name() const { return name_; }
  std::shared_ptr<ScriptVMCalls> vm() const { return vm_; }
  void setVm(std::shared_ptr<ScriptVMCalls> vm) { vm_ = std::move(vm); }
  bool isClosing() const { return closing_; }
  void setClosing(bool v) { closing_ = v; }

  // What the stand-in program does: its input handler (marks the message handled to take it) and its kind.
  std::function<void(net::NetMessage&)> onInput;
  bool opaque = false;
  bool modal = false;

  // Registry (game thread). add puts the program on top.
  static void add(std::shared_ptr<VMGame> program);
  static std::shared_ptr<VMGame> find(const std::u16string& name);
  static bool isSceneUncovered(bool withModal);
  static int32_t load(const std::u16string& name, int8_t type, bool flag);
  static void bringToTop(const std::u16string& name);
  static void cycleAll();
  // Offers the message to the programs from the top down until one marks it handled.
  static void dispatchInput(net::NetMessage& m);
  static void drawAll(gfx::Graphics& g, int32_t from, int32_t to);
  static void destroyAll();

 private:
  std::u16string name_;
  std::shared_ptr<ScriptVMCalls> vm_;
  bool closing_ = false;
};

}  // namespace qxn::script
