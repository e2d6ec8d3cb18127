#pragma once
// Native functions tested through the real VM: each row (id, argument words, expected result, expected line of
// standard output) becomes one function of a tiny program, `LOAD32 a0 ... SYSCALL id argc 1 RET`, run by
// ScriptVM::callback on the VM of a real program on the registry (a VMGame) or of a quest owner.
//
//   NativeTable t(u"game_world");                       // a plain program "game_world" on the registry
//   t.check({{0x1400, {}, 0, "[SYSMISS] vm=game_world syscall=0x1400"},
//            {0x0024, {NativeArg::text(u"abc"), 1, 1}, std::nullopt}});
//   NativeOutcome o = t.call(0x0021, {NativeArg::object(script::makeString(u"x"))});
//   script::Ref made = t.object(o.value);
//
// The rows of one run share one loaded program, so heap handles, globals and earlier results stay valid from row
// to row (NativeArg::result(k) passes what row k returned). Each run loads its own program, which empties the VM's
// heap and globals: an object kept from one run to the next is kept in the test and passed as NativeArg::object.
// Object arguments are registered in the VM's ring just before their row runs; text arguments are string
// constants of the program (negative handles).
// Header-only: the suites that use it link the natives.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "natives/natives.h"
#include "platform/log.h"
#include "script/handles.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "script/vm_host.h"
#include "support/capture_stream.h"
#include "support/script_assembler.h"

namespace qxn::test {

// One argument word of a row.
struct NativeArg {
  enum Kind { Int, Object, Text, Result };
  NativeArg(int32_t v) : kind(Int), value(v) {}  // NOLINT: an int is a word as it is
  // An object registered in the calling VM's ring just before the row (null gives 0).
  static NativeArg object(script::Ref ref) {
    NativeArg a(0);
    a.kind = Object;
    a.ref = std::move(ref);
    return a;
  }
  // A string constant of the program.
  static NativeArg text(std::u16string s) {
    NativeArg a(0);
    a.kind = Text;
    a.str = std::move(s);
    return a;
  }
  // What row `row` of the same run returned (an object result's handle).
  static NativeArg result(size_t row) {
    NativeArg a(static_cast<int32_t>(row));
    a.kind = Result;
    return a;
  }
  Kind kind;
  int32_t value;
  script::Ref ref;
  std::u16string str;
};

struct NativeRow {
  int32_t id;
  std::vector<NativeArg> args = {};
  // The result the row must give; nullopt: not checked.
  std::optional<int32_t> result = 0;
  // "": the row writes nothing to standard output; other text: a line that contains it; nullopt: not checked.
  std::optional<std::string> log = "";
};

struct NativeOutcome {
  int32_t value = 0;
  std::string out;  // standard output while the row ran
};

class NativeTable {
 public:
  // The VM of a plain program of this name, added to the registry (natives::install() runs first).
  explicit NativeTable(const std::u16string& programName = u"game_world", int8_t type = script::VMGame::kPlain) {
    natives::install();
    static const std::vector<uint8_t> empty = assembleScript(
        ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
        ".func destroy\nRET\n");
    program_ = script::VMGame::findById(script::VMGame::addProgram(programName, empty, type));
    if (!program_) throw StateError("the table's program was not added");
    vm_ = program_->vm();
  }
  // The VM of another owner, a quest for instance (the table keeps the owner alive until dropOwner).
  explicit NativeTable(std::shared_ptr<script::ScriptOwner> owner) : owner_(std::move(owner)) {
    natives::install();
    vm_ = std::make_shared<script::ScriptVM>(owner_);
  }

  script::ScriptVM& vm() const { return *vm_; }
  const std::shared_ptr<script::ScriptVM>& vmPtr() const { return vm_; }
  const std::shared_ptr<script::VMGame>& program() const { return program_; }
  // Lets the owner go: the VM's owner is then expired.
  void dropOwner() { owner_.reset(); }

  // Runs the rows in order in one program; the outcome of each.
  std::vector<NativeOutcome> run(const std::vector<NativeRow>& rows) {
    std::vector<std::u16string> texts;
    auto constant = [&](const std::u16string& s) {
      for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == s) return static_cast<int32_t>(i);
      texts.push_back(s);
      return static_cast<int32_t>(texts.size() - 1);
    };
    std::vector<std::vector<int32_t>> constants(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
      for (const auto& a : rows[r].args) constants[r].push_back(a.kind == NativeArg::Text ? constant(a.str) : 0);
    // every argument word is a parameter of the row's function, so that one program serves every value
    std::string source = ".stack 256\n";
    for (const auto& t : texts) source += ".string \"" + escape(t) + "\"\n";
    for (size_t r = 0; r < rows.size(); ++r) {
      const size_t n = rows[r].args.size();
      source += ".func row" + std::to_string(r) + " args=" + std::to_string(n) + "\n";
      for (size_t k = 0; k < n; ++k) source += "LOADVS " + std::to_string(k) + "\n";
      source += "SYSCALL " + std::to_string(rows[r].id & 0xFFFF) + " " + std::to_string(n) + " 1\nRET\n";
    }
    {
      std::lock_guard lock(vm_->monitor());
      vm_->load(assembleScript(source));
    }
    std::vector<NativeOutcome> outcomes;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::lock_guard lock(vm_->monitor());
      std::vector<int32_t> words;
      for (size_t k = 0; k < rows[r].args.size(); ++k) {
        const NativeArg& a = rows[r].args[k];
        switch (a.kind) {
          case NativeArg::Int: words.push_back(a.value); break;
          case NativeArg::Object: words.push_back(vm_->registerObject(a.ref)); break;
          case NativeArg::Text: words.push_back(script::handle::makeStringHandle(0, constants[r][k])); break;
          case NativeArg::Result:
            words.push_back(static_cast<size_t>(a.value) < outcomes.size() ? outcomes[a.value].value : 0);
            break;
        }
      }
      CapturedLog out(platform::Log::out());
      NativeOutcome o;
      o.value = vm_->callback(static_cast<int32_t>(r), words);
      o.out = out.text();
      outcomes.push_back(std::move(o));
    }
    return outcomes;
  }

  NativeOutcome call(int32_t id, std::vector<NativeArg> args = {}) {
    return run({NativeRow{id, std::move(args), std::nullopt, std::nullopt}}).front();
  }

  // Runs the rows and checks each row's result and line.
  void check(const std::vector<NativeRow>& rows) {
    auto outcomes = run(rows);
    for (size_t r = 0; r < rows.size(); ++r) {
      char id[16];
      snprintf(id, sizeof id, "0x%04x", static_cast<unsigned>(rows[r].id & 0xFFFF));
      SCOPED_TRACE("row " + std::to_string(r) + " id " + id);
      if (rows[r].result) {
        EXPECT_EQ(outcomes[r].value, *rows[r].result);
      }
      if (rows[r].log && rows[r].log->empty()) {
        EXPECT_EQ(outcomes[r].out, "");
      } else if (rows[r].log) {
        EXPECT_NE(outcomes[r].out.find(*rows[r].log), std::string::npos) << outcomes[r].out;
      }
    }
  }

  // The object of a handle a row returned (resolve it before the ring entry is reused).
  script::Ref object(int32_t handle) const {
    std::lock_guard lock(vm_->monitor());
    return vm_->resolveHandle(handle);
  }

 private:
  static std::string escape(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
      if (c == u'"' || c == u'\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
        out += buf;
      }
    }
    return out;
  }

  std::shared_ptr<script::ScriptOwner> owner_;
  std::shared_ptr<script::VMGame> program_;
  std::shared_ptr<script::ScriptVM> vm_;
};

}  // namespace qxn::test
