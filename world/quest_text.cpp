// Quest texts: expansion of placeholders and markup, the walking links in them, and the targets kept per quest.
#include <execinfo.h>

#include <cstdlib>
#include <map>

#include "core/global_vars.h"
#include "core/utf.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "script/shared_objects.h"
#include "world/own_role.h"
#include "world/quest.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

// Scripts and panel events run without this lock: the functions below copy out the pointer they
// need, let go, and only then call on.
std::mutex gTextMutex;  // the target table, the link list and the object table
std::map<int32_t, std::shared_ptr<QuestTargets>> gTargets;
// The NPC links of the latest parseTextLinks by NPC id. They are cleared when a parse starts, so
// one that throws leaves the list empty.
std::vector<std::pair<int32_t, std::shared_ptr<script::IntArray>>> gLinks;
// The scripts' own shared table: each read takes its lock, so holding it adds nothing.
class SharedObjectTable : public QuestObjectTable {
 public:
  script::Ref object(int32_t key) override { return script::SharedObjects::get(key); }
  void whileHeld(const std::function<void()>& fn) override { fn(); }
};

std::shared_ptr<QuestObjectTable> gObjects = std::make_shared<SharedObjectTable>();
// One array serves every event. processEvent writes it under the panel VM's monitor, which keeps
// two events from mixing their words.
std::array<int32_t, 3> gEventArgs{};

// Cuts every character up to and including the space, so tabs, line breaks and other control
// characters go too; wider Unicode spaces stay.
std::u16string_view trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

bool endsWith(std::u16string_view s, std::u16string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string quoted(std::u16string_view s) { return "\"" + platform::Log::escape(core::toUtf8(s)) + "\""; }

// A decimal int as scripts write it: an optional sign and digits, nothing else, within 32 bits.
int32_t parseInt(std::u16string_view s, const char* what) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) {
    negative = s[0] == u'-';
    i = 1;
  }
  // Catches the empty text as well as a lone sign, which the digit loop would otherwise pass as 0.
  if (i == s.size()) throw FormatError(std::string(what) + " is not a number: " + quoted(s));
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') throw FormatError(std::string(what) + " is not a number: " + quoted(s));
    v = v * 10 + (s[i] - u'0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the text is. The
    // bound admits 2147483648 because "-2147483648" is valid; without the minus the test after the
    // loop refuses it.
    if (v > int64_t{INT32_MAX} + 1) throw FormatError(std::string(what) + " is out of range: " + quoted(s));
  }
  if (negative) v = -v;
  if (v > INT32_MAX) throw FormatError(std::string(what) + " is out of range: " + quoted(s));
  return static_cast<int32_t>(v);
}

std::u16string decimal(int32_t v) {
  const std::string d = std::to_string(v);
  return {d.begin(), d.end()};
}

enum class TagKind { Npc, Place, Item };

// The one left-to-right scan of quest markup: plain characters, "${key}" placeholders and the tags "<n", "<l",
// "<m" whose text runs to the first '>' that makes it (trimmed) end with the tag's closing form. Links skip
// placeholders and item tags.
template <class Sink>
void scanMarkup(std::u16string_view text, bool links, Sink& sink) {
  enum { Plain, Placeholder, InTag } state = Plain;
  TagKind kind = TagKind::Npc;
  std::u16string buffer;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    switch (state) {
      case Plain: {
        // At the end of the text next is 0, so a final '<' or '$' counts as a plain character.
        const char16_t next = i + 1 < n ? text[i + 1] : 0;
        // When links are wanted, "<m" and "${" open nothing and their characters pass as plain
        // ones. A link inside such a piece is therefore still found.
        if (c == u'<' && (next == u'n' || next == u'l' || (next == u'm' && !links))) {
          kind = next == u'n' ? TagKind::Npc : next == u'l' ? TagKind::Place : TagKind::Item;
          state = InTag;
          buffer.clear();
          // Skips the tag's letter, so the buffer starts after it. "<l>5,Gate:3,4</l>" collects
          // ">5,Gate:3,4</l", with the leading '>' kept because it does not complete the closing
          // form.
          ++i;
        } else if (c == u'$' && next == u'{' && !links) {
          state = Placeholder;
          buffer.clear();
          ++i;
        } else {
          sink.plain(c);
        }
        break;
      }
      case Placeholder:
        if (c == u'}') {
          state = Plain;
          // A sink that returns false ends the whole scan; Expansion does so when the quest it
          // needs is not there.
          if (!sink.placeholder(trim(buffer))) return;
        } else {
          buffer += c;
        }
        break;
      case InTag: {
        if (c != u'>') {
          buffer += c;
          break;
        }
        const std::u16string_view tag = trim(buffer);
        const std::u16string_view closing = kind == TagKind::Npc ? u"</n" : kind == TagKind::Place ? u"</l" : u"</m";
        if (endsWith(tag, closing)) {
          state = Plain;
          sink.tag(kind, tag);
        } else {
          buffer += c;
        }
        break;
      }
    }
  }
  // The scan has swallowed the "${" by now, so the sink gets the chance to put the text back. A
  // tag still open at the end has no such call and its text is dropped.
  if (state == Placeholder) sink.unfinished(buffer);
}

// The tag without its first character and its closing form.
std::u16string_view tagContent(std::u16string_view tag) {
  // Four is one leading character plus the three of the closing form. ">5,Gate:3,4</l" has 14
  // characters, and the 10 in the middle, "5,Gate:3,4", are the content.
  if (tag.size() < 4) throw FormatError("quest tag too short: " + quoted(tag));
  return tag.substr(1, tag.size() - 4);
}

// The text before the first ',' and after it; FormatError without one.
std::pair<std::u16string_view, std::u16string_view> splitComma(std::u16string_view s, const char* what) {
  // Only the first comma splits, so "5,Gate:3,4" gives "5" and "Gate:3,4" and the coordinates stay
  // in the label.
  const size_t comma = s.find(u',');
  if (comma == std::u16string_view::npos) throw FormatError(std::string(what) + " without ',': " + quoted(s));
  return {s.substr(0, comma), s.substr(comma + 1)};
}

// The text after the first ':'; FormatError without one.
std::u16string_view afterColon(std::u16string_view s) {
  const size_t colon = s.find(u':');
  if (colon == std::u16string_view::npos) throw FormatError("quest link label without ':': " + quoted(s));
  return s.substr(colon + 1);
}

// The scan's sink for display text. Once null is set, the text collected so far is worthless and
// expandText returns no value instead of a partial one.
struct Expansion {
  int32_t questId;
  std::u16string out;
  bool null = false;

  void plain(char16_t c) { out += c; }
  void unfinished(const std::u16string& collected) {
    out += u"${";
    out += collected;
  }
  std::shared_ptr<Quest> quest() const { return Quest::find(questId, true); }
  bool placeholder(std::u16string_view key) {
    // An empty key, like one of no known form, expands to nothing and the scan goes on.
    if (key.empty()) return true;
    if (key[0] == u'v') {
      // The quest is looked up only by the keys that need it, so a text without them expands even
      // when no quest has this id.
      auto q = quest();
      if (!q) {
        null = true;
        return false;
      }
      // The rest of the key is the address: "v12" puts in the value of global 12.
      const int32_t address = parseInt(key.substr(1), "quest global address");
      if (address < 0) throw IndexError("quest text reads a frame word: " + quoted(key));
      out += decimal(q->vmGlobal(address));
    } else if (key[0] == u'_') {
      if (key == u"_X" || key == u"_Y") {
        auto world = GameWorld::instance();
        auto own = world ? world->ownRoleUnit() : nullptr;
        if (!own) throw NullError("quest text needs the own role: " + quoted(key));
        // These are the view's own coordinates, not the halved ones that native 0x400c takes.
        out += decimal(key == u"_X" ? own->view().x() : own->view().y());
      } else {
        out += script::textForm(script::fromAny(core::GlobalVars::get(key)));
      }
    } else if (key.starts_with(u"GetItemCount(")) {
      // "GetItemCount(" has 13 characters, so "GetItemCount(77)" leaves "77)" and the item id is
      // the part before the bracket.
      const std::u16string_view rest = key.substr(13);
      const size_t close = rest.find(u')');
      if (close == std::u16string_view::npos) throw FormatError("item count without ')': " + quoted(key));
      const int32_t item = parseInt(rest.substr(0, close), "item id");
      auto q = quest();
      if (!q) {
        null = true;
        return false;
      }
      int32_t word[] = {item};
      // Asks through the quest's native, so the text shows the same count that its program gets
      // from 0x400a.
      out += decimal(q->callNative(0x400a, script::NativeArgs(word, 1)));
    }
    return true;
  }
  void tag(TagKind kind, std::u16string_view tag) {
    const std::u16string_view content = tagContent(tag);
    if (kind == TagKind::Item) {
      out += u"{#VarUIRes,43}<i>";
      out += content;
      out += u"</i>";
      return;
    }
    auto [id, label] = splitComma(content, "quest link");
    // The id is not shown. Parsing it only rejects a malformed link, which throws FormatError and
    // so ends the expansion.
    parseInt(id, "quest link id");
    out += u"<cff0000>";
    out += label;
    out += u"</c>";
  }
};

// The scan's sink for walking links. Place links go to out at once, while NPC links are collected
// first because parseTextLinks can choose among them only when it has them all.
struct Links {
  int32_t mode;
  script::VectorObject& out;
  script::ScriptVM& caller;
  std::vector<std::pair<int32_t, std::shared_ptr<script::IntArray>>> npcs;

  void plain(char16_t) {}
  bool placeholder(std::u16string_view) { return true; }
  void unfinished(const std::u16string&) {}
  std::shared_ptr<script::IntArray> record(std::u16string_view label, int32_t a, int32_t b,
                                           std::u16string_view coordinates) {
    auto [x, y] = splitComma(coordinates, "quest link position");
    // The record is {label handle, a, b, x, y}. The label is registered after both coordinates
    // have parsed, so a malformed position leaves no object behind in the caller's VM.
    auto r = std::make_shared<script::IntArray>(std::vector<int32_t>{
        0, a, b, parseInt(x, "quest link x"), parseInt(y, "quest link y")});
    r->data[0] = caller.registerObject(script::makeString(std::u16string(label)));
    return r;
  }
  void tag(TagKind kind, std::u16string_view tag) {
    if (kind == TagKind::Place) {
      auto [idText, label] = splitComma(tagContent(tag), "quest place link");
      const int32_t id = parseInt(idText, "quest place id");
      // "5,Gate:3,4" becomes {label handle, 5, -1, 3, 4}; the -1 stands where an NPC link has its
      // id.
      auto r = record(label, id, -1, afterColon(label));
      // Mode 2 leaves place links out, but they are parsed all the same, so a malformed one throws
      // in each mode.
      if (mode != 2) out.add(r);
      return;
    }
    if (tag.size() < 3) throw FormatError("quest tag too short: " + quoted(tag));
    // Whatever stands between "<n" and the first '>' is dropped along with that '>'.
    const size_t open = tag.find(u'>');
    const size_t from = open == std::u16string_view::npos ? 0 : open + 1;
    if (from > tag.size() - 3) throw FormatError("quest tag too short: " + quoted(tag));
    const std::u16string_view content = tag.substr(from, tag.size() - 3 - from);
    std::vector<std::u16string_view> fields;
    for (size_t at = 0;;) {
      const size_t comma = content.find(u',', at);
      fields.push_back(content.substr(at, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - at));
      if (comma == std::u16string_view::npos) break;
      at = comma + 1;
    }
    if (fields.size() < 3) throw FormatError("quest NPC link of fewer than 3 fields: " + quoted(content));
    const int32_t id = parseInt(fields[0], "quest NPC id");
    // The split cut the position in two, so the label is joined again: "8193,Smith(3:10,20)" has
    // the fields "8193", "Smith(3:10" and "20)", which give "Smith(3:10,20)". Fields after the
    // third are ignored.
    std::u16string label(fields[1]);
    label += u',';
    label += fields[2];
    std::u16string_view position = afterColon(label);
    if (position.empty()) throw FormatError("quest link without a position: " + quoted(label));
    // Removes the closing bracket, or whatever the last character is: "10,20)" becomes "10,20".
    // The empty text was refused above because remove_suffix needs at least one character.
    position.remove_suffix(1);
    // Id 8193 gives the record {label handle, 2, 8193, 10, 20}, since 8193 >> 12 is 2.
    npcs.emplace_back(id, record(label, id >> 12, id, position));
  }
};

// Each text of the object under the key (copied: the quests' calls may change the array), or none; KindError for
// an object that is no array of texts.
std::optional<std::vector<std::u16string>> textArray(const script::Ref& object) {
  if (!object) return std::nullopt;
  auto* array = script::objectIf<script::ObjectArray>(object);
  if (!array) throw KindError("quest targets are not texts: " + object->describe());
  std::vector<std::u16string> texts;
  texts.reserve(array->size());
  for (const script::Ref& item : array->items) {
    auto* s = script::objectIf<script::StringObject>(item);
    if (!s) throw KindError(std::string("quest target is not a text: ") + (item ? item->describe() : "null"));
    texts.push_back(s->text);
  }
  return texts;
}

bool targetDone(const std::shared_ptr<Quest>& q, int32_t questId, size_t i) {
  // Tested per target, so a request whose text list is empty gets through without a quest.
  if (!q) throw NullError("no quest " + std::to_string(questId));
  return q->isTargetDone(static_cast<int32_t>(i));
}

// First fill of both arrays; no events.
void fill(QuestTargets& t, const std::vector<std::u16string>& texts, int32_t questId,
          const std::shared_ptr<Quest>& q) {
  // Both arrays are built aside and moved in together at the end. If a text or a target call
  // throws midway, the entry keeps what it had.
  std::vector<std::optional<std::u16string>> expanded(texts.size());
  std::vector<int32_t> done(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    expanded[i] = Quest::expandText(questId, texts[i]);
    done[i] = targetDone(q, questId, i) ? 1 : 0;
  }
  t.texts = std::move(expanded);
  t.done = std::move(done);
}

// Runs fn on the object under the key with the table held; without a table no key names an object.
void withObject(int32_t key, const std::function<void(const script::Ref&)>& fn) {
  std::shared_ptr<QuestObjectTable> table;
  {
    // The lock covers just the copy of the pointer. The copy keeps the table alive while fn runs,
    // even if setObjectTable replaces it meanwhile.
    std::lock_guard lock(gTextMutex);
    table = gObjects;
  }
  if (!table) {
    fn(nullptr);
    return;
  }
  table->whileHeld([&] { fn(table->object(key)); });
}

// One request takes one of three ways: a quest seen for the first time gets its entry, a changed
// version raises one event, and otherwise each target is compared with what was kept. Words 0, 1
// and 4 of the request are the quest id, the version and the key of the texts.
void refreshOne(const script::Ref& request) {
  auto* r = script::objectIf<script::IntArray>(request);
  if (!r) throw KindError(std::string("quest target request: ") + (request ? request->describe() : "null"));
  if (r->size() < 5) throw IndexError("quest target request of " + std::to_string(r->size()) + " values");
  const int32_t questId = r->data[0], version = r->data[1], key = r->data[4];
  std::shared_ptr<Quest> q = Quest::find(questId, true);
  std::shared_ptr<QuestTargets> t;
  {
    std::lock_guard lock(gTextMutex);
    auto it = gTargets.find(questId);
    if (it != gTargets.end()) t = it->second;
  }
  if (!t) {
    // The entry is stored only after the fill. If that throws, nothing is kept and the next
    // refresh starts over; if the key names no object, an entry without arrays is stored and
    // filled by a later refresh.
    auto made = std::make_shared<QuestTargets>();
    made->version = version;
    withObject(key, [&](const script::Ref& object) {
      if (auto texts = textArray(object)) fill(*made, *texts, questId, q);
    });
    std::lock_guard lock(gTextMutex);
    gTargets[questId] = std::move(made);
    return;
  }
  if (t->version != version) {
    // Stored before the event, so that the next refresh with this version goes on to compare the
    // targets instead of raising the event again.
    t->version = version;
    Quest::processEvent(questId, Quest::PANEL_VERSION, -1);
    return;
  }
  script::Ref object;
  // Only the reference is taken while the table is held. The comparison below raises events that
  // run the panel's script, and it does so after the hold has ended.
  withObject(key, [&](const script::Ref& o) { object = o; });
  std::optional<std::vector<std::u16string>> texts = textArray(object);
  // Unlike at the first sight of a quest, an absent object is an error here.
  if (!texts) throw NullError("no quest target texts under key " + std::to_string(key));
  if (!t->done) {
    withObject(key, [&](const script::Ref&) { fill(*t, *texts, questId, q); });
    return;
  }
  for (size_t i = 0; i < texts->size(); ++i) {
    // More texts than were kept is an error, since there is nothing to compare them with. Fewer
    // are accepted, and the surplus kept entries stay as they are.
    if (i >= t->done->size() || !t->texts || i >= t->texts->size()) {
      throw IndexError("quest " + std::to_string(questId) + " has " + std::to_string(t->done->size()) +
                       " targets, not " + std::to_string(texts->size()));
    }
    const int32_t done = targetDone(q, questId, i) ? 1 : 0;
    if (done != (*t->done)[i]) {
      (*t->done)[i] = done;
      // This event carries the new flag, 0 or 1, while PANEL_TEXT carries the target's index.
      // After it the target's text is left for the next refresh.
      Quest::processEvent(questId, Quest::PANEL_DONE, done);
      continue;
    }
    std::optional<std::u16string> text = Quest::expandText(questId, (*texts)[i]);
    auto& kept = (*t->texts)[i];
    if (!kept || kept != text) {
      kept = std::move(text);
      Quest::processEvent(questId, Quest::PANEL_TEXT, static_cast<int32_t>(i));
    }
  }
}

void logRefreshFailure(const std::exception& e) {
  std::string line = "[EXC@Quest:999] " + platform::Log::escape(script::errorText(e));
  void* frames[32];
  const int n = backtrace(frames, 32);
  // backtrace_symbols returns one malloc'd block that holds the strings too, so a single free
  // releases everything. It may return null, which the loop tests for.
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  // Starts at 1 to leave out this function's own frame.
  for (int i = 1; i < n && symbols; ++i) line += std::string("\n\tat ") + symbols.get()[i];
  platform::Log::out().println(line);
}

}  // namespace

std::optional<std::u16string> Quest::expandText(int32_t questId, std::u16string_view text) {
  Expansion e{questId, {}};
  e.out.reserve(text.size());
  scanMarkup(text, false, e);
  if (e.null) return std::nullopt;
  return std::move(e.out);
}

std::optional<std::u16string> Quest::scriptText(int32_t handle) const {
  auto program = vm();
  if (!program) throw NullError("quest " + std::to_string(id_) + " has no program");
  script::Ref object = program->resolveHandle(handle);
  // A null handle throws, whereas an expansion that finds no quest gives an empty optional, which
  // callNative passes on as 0.
  if (!object) throw NullError("quest text is null");
  auto* s = script::objectIf<script::StringObject>(object);
  if (!s) throw KindError("quest text is " + object->describe());
  return expandText(id_, s->text);
}

void Quest::parseTextLinks(std::span<const int32_t> params, std::u16string_view text, script::VectorObject& out,
                           script::ScriptVM& caller) {
  if (params.size() < 8) throw ArgumentError("quest link params of " + std::to_string(params.size()) + " values");
  {
    std::lock_guard lock(gTextMutex);
    gLinks.clear();
  }
  Links links{params[1], out, caller, {}};
  scanMarkup(text, true, links);
  const int32_t a = params[6], b = params[7];
  const int32_t mode = params[1];
  for (const auto& [id, record] : links.npcs) {
    // Mode 0 takes the first link whose NPC is a, mode 2 the first whose NPC is b, and mode 1 each
    // link that belongs to neither.
    const bool take = (mode == 0 && id == a) || (mode == 1 && id != a && id != b) || (mode == 2 && id == b);
    if (!take) continue;
    out.add(record);
    if (mode != 1) break;
  }
  // The fallback looks at the whole of out: a place link added by the scan, or an element the
  // caller had put there, is enough to prevent it. Otherwise all NPC links are returned rather
  // than none.
  if (out.size() == 0)
    for (const auto& [id, record] : links.npcs) out.add(record);
  std::lock_guard lock(gTextMutex);
  // Comes last because the loops above still read the list that is moved away here.
  gLinks = std::move(links.npcs);
}

bool Quest::isTargetDone(int32_t index) const {
  auto program = vm();
  if (!program) throw NullError("quest " + std::to_string(id_) + " has no program");
  std::lock_guard lock(program->monitor());
  // The program has one function per target, "target0", "target1" and so on; a result other than 1
  // counts as not done.
  return program->callByName(u"target" + decimal(index)) == 1;
}

void Quest::refreshTargets(script::VectorObject& requests) {
  try {
    // Works on a snapshot, since the calls made for a request may change the list. The first
    // request that throws ends the pass, and those after it are not looked at in this call.
    for (const script::Ref& request : requests.snapshot()) refreshOne(request);
  } catch (const std::exception& e) {
    logRefreshFailure(e);
  }
}

void Quest::processEvent(int32_t questId, int32_t kind, int32_t value) {
  auto panel = script::VMGame::find(u"game_panel");
  auto vm = panel ? panel->vm() : nullptr;
  // Without a loaded panel program the event is dropped and not queued.
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  gEventArgs = {questId, kind, value};
  vm->callByName(u"ProcessQuestEvent", gEventArgs);
}

std::optional<QuestTargets> Quest::targets(int32_t questId) {
  std::lock_guard lock(gTextMutex);
  auto it = gTargets.find(questId);
  if (it == gTargets.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller can read it without holding anything.
  return *it->second;
}

// Null is allowed: withObject then treats each key as naming no object.
void Quest::setObjectTable(std::shared_ptr<QuestObjectTable> table) {
  std::lock_guard lock(gTextMutex);
  gObjects = std::move(table);
}

void Quest::useSharedObjectTable() { setObjectTable(std::make_shared<SharedObjectTable>()); }

// Leaves the object table in place; that is changed only through setObjectTable.
void Quest::resetTextState() {
  std::lock_guard lock(gTextMutex);
  gTargets.clear();
  gLinks.clear();
}

}  // namespace qxn::world
