/*
 * Draws the current form or alert into an off-screen layer and turns taps and typed characters
 * into changes of its items or fired commands. update notices a new screen or a changed signature
 * and calls redraw, which lays the screen out twice: once to measure, once to draw and collect hit
 * records. tap searches those records, so it works on what was last drawn, and typeChar works on
 * the item at focus_. Neither draws: a changed text, choice or focus alters the signature, and the
 * next update redraws. Commands run on threads of their own.
 */
#include "midp/form_overlay.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>

#include "core/utf.h"
#include "gfx/font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "midp/alert.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/form_skin.h"
#include "midp/item.h"
#include "platform/app.h"
#include "platform/errors.h"
#include "platform/gl_framebuffer.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace qxn::midp {

using gfx::Font;
using gfx::Graphics;

namespace {

constexpr int TOP_LEFT = Graphics::TOP | Graphics::LEFT;
constexpr int TOP_CENTRE = Graphics::HCENTER | Graphics::TOP;

std::u16string number(long long v) { return core::fromUtf8(std::to_string(v)); }

std::u16string textOf(const OptText& s) { return s ? *s : std::u16string(); }

std::u16string normalized(const OptText& s) { return textOf(FormOverlay::normalizeText(s)); }

// Trims what Java's trim does: every unit up to U+0020 at both ends.
std::u16string trimmed(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

// One leading '[' or one trailing ']' (also before a final line end, as '$' matches).
const icu::RegexPattern* chipPattern() {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Never destroyed: a draw may still use it while the process exits.
    icu::RegexPattern* p = icu::RegexPattern::compile(icu::UnicodeString(u"^\\[|\\]$"), 0, status);
    // A failed compile is kept as null and not tried again; chipText then only trims.
    if (U_FAILURE(status)) {
      delete p;
      return static_cast<icu::RegexPattern*>(nullptr);
    }
    return p;
  }();
  return pattern;
}

// Units [start, next) make one character: a whole surrogate pair or one unit.
size_t nextChar(const std::u16string& s, size_t i) {
  // A surrogate without its partner counts as one character, so callers still move forward by at
  // least one unit.
  if (i + 1 < s.size() && U16_IS_LEAD(s[i]) && U16_IS_TRAIL(s[i + 1])) return i + 2;
  return i + 1;
}

}  // namespace

struct FormOverlay::Fonts {
  std::shared_ptr<Font> title = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_BOLD, Font::SIZE_LARGE);
  std::shared_ptr<Font> small = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_SMALL);
  std::shared_ptr<Font> medium = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_MEDIUM);
  std::shared_ptr<Font> chip = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_BOLD, Font::SIZE_SMALL);
  std::shared_ptr<Font> button = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_BOLD, Font::SIZE_LARGE);
};

// ---- text operations ----

std::optional<std::u16string> FormOverlay::normalizeText(const std::optional<std::u16string>& s) {
  if (!s || s->empty()) return s;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return s;
  // This wraps the string's own memory without copying it, so src must not outlive s.
  const icu::UnicodeString src(false, s->data(), static_cast<int32_t>(s->size()));
  if (nfc->isNormalized(src, status) && U_SUCCESS(status)) return s;
  // ICU calls do nothing when handed a failed status, so an error from the check above must be
  // cleared before normalizing.
  status = U_ZERO_ERROR;
  icu::UnicodeString out = nfc->normalize(src, status);
  if (U_FAILURE(status) || out.isBogus()) return s;
  return std::u16string(out.getBuffer(), static_cast<size_t>(out.length()));
}

// A max below 1 means no limit. The cut never splits a surrogate pair: "ab" plus one pair is 4
// units, so with max 3 the cut would fall inside the pair and moves back to 2, leaving "ab".
std::u16string FormOverlay::clipToMaxSize(const std::optional<std::u16string>& s, int max) {
  if (!s) return std::u16string();
  if (max < 1 || s->size() <= static_cast<size_t>(max)) return *s;
  size_t cut = static_cast<size_t>(max);
  if (U16_IS_LEAD((*s)[cut - 1]) && U16_IS_TRAIL((*s)[cut])) --cut;
  return s->substr(0, cut);
}

// Takes off at most one bracket at each end and then the blanks inside: "[ A ]" becomes "A", while
// "[[A]]" becomes "[A]".
std::u16string FormOverlay::chipText(const std::u16string& s) {
  std::u16string stripped = s;
  if (const icu::RegexPattern* pattern = chipPattern()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString src(false, s.data(), static_cast<int32_t>(s.size()));
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(src, status));
    if (m && U_SUCCESS(status)) {
      icu::UnicodeString out = m->replaceAll(icu::UnicodeString(), status);
      if (U_SUCCESS(status)) stripped.assign(out.getBuffer(), static_cast<size_t>(out.length()));
    }
  }
  return trimmed(stripped);
}

std::u16string FormOverlay::digitsOnly(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s)
    if (c >= u'0' && c <= u'9') out += c;
  return out;
}

bool FormOverlay::platformHasTextInput() {
  auto app = platform::Application::current();
  return app && app->getType() == platform::ApplicationType::iOS;
}

void TextEntryListener::input(const std::optional<std::u16string>& text) {
  if (!field_) return;
  std::u16string s = text ? *text : std::u16string();
  // Digits are picked before clipping, so dropped characters do not use up room: "12a34" with max
  // 3 gives "123", where clipping first would leave "12".
  if (field_->isDigitsOnly()) s = FormOverlay::digitsOnly(s);
  field_->setString(FormOverlay::clipToMaxSize(s, field_->getMaxSize()));
}

// ---- state ----

FormOverlay::FormOverlay(int width, int height)
    : layer_(gfx::ImageSurface::createMutable(width, height)), layerWidth_(width), layerHeight_(height) {}

bool FormOverlay::isActive() const {
  std::shared_ptr<Displayable> current = Display::currentDisplayable();
  return dynamic_cast<Form*>(current.get()) || dynamic_cast<Alert*>(current.get());
}

bool FormOverlay::update(const std::shared_ptr<Displayable>& current) {
  auto* form = dynamic_cast<Form*>(current.get());
  // Leaving for another kind of screen forgets the focus too, so a form that comes back starts
  // again at its first text field.
  if (!form && !dynamic_cast<Alert*>(current.get())) {
    shown_.reset();
    focus_ = -1;
    // Whatever is shown next is drawn afresh.
    lastSignature_.clear();
    return false;
  }
  if (current != shown_) {
    shown_ = current;
    focus_ = -1;
    if (form) {
      std::vector<std::shared_ptr<Item>> items = form->items();
      for (size_t i = 0; i < items.size(); ++i)
        if (dynamic_cast<TextField*>(items[i].get())) {
          focus_ = static_cast<int>(i);
          break;
        }
    }
  }
  // Taken after the focus is settled, since focus_ is part of it. shown_ must also be set by now,
  // because redraw reads it.
  std::u16string sig = signature(*current);
  if (sig != lastSignature_) {
    lastSignature_ = std::move(sig);
    redraw();
  }
  return true;
}

std::u16string FormOverlay::signature(Displayable& screen) const {
  // The texts themselves, each with its length in front, so that no two states read alike.
  std::u16string sig;
  // "ab" is written as "2:ab", an empty text as "0:" and a missing one as "~".
  auto put = [&sig](const OptText& t) {
    if (!t) {
      sig += u"~";
      return;
    }
    sig += number(static_cast<long long>(t->size()));
    sig += u':';
    sig += *t;
  };
  // The address tells apart two screens with equal contents. shown_ keeps the screen alive, so no
  // other screen can take over its address while this signature is remembered.
  char id[32];
  std::snprintf(id, sizeof id, "%p", static_cast<const void*>(&screen));
  sig += core::fromUtf8(id);
  sig += u'|' + number(focus_) + u'|' + number(layerWidth_) + u'x' + number(layerHeight_) + u'|';
  if (auto* form = dynamic_cast<Form*>(&screen)) {
    sig += u'F';
    put(form->getTitle());
    std::vector<std::shared_ptr<Item>> items = form->items();
    sig += number(static_cast<long long>(items.size())) + u'|' + number(form->getCommandCount()) + u'|';
    for (const auto& item : items) {
      if (auto* tf = dynamic_cast<TextField*>(item.get())) {
        sig += u'T';
        put(tf->getString());
      } else if (auto* cg = dynamic_cast<ChoiceGroup*>(item.get())) {
        sig += u'C';
        for (bool f : cg->elements().selected) sig += f ? u'1' : u'0';
        sig += u';';
      } else if (auto* si = dynamic_cast<StringItem*>(item.get())) {
        sig += u'S';
        put(si->getText());
      }
    }
  } else if (auto* alert = dynamic_cast<Alert*>(&screen)) {
    sig += u'A';
    put(alert->getTitle());
    put(alert->getString());
    sig += number(alert->getCommandCount());
  }
  return sig;
}

// ---- drawing ----

void FormOverlay::redraw() {
  ++redraws_;
  hitRecords_.clear();
  gfx::GpuRenderer::clearFrameBuffer(layer_->frameBuffer(), 0);
  Graphics g(layer_);
  const int panelX = (layerWidth_ - PANEL_WIDTH) / 2;
  // The measuring pass draws nothing and starts at 0; it exists because the panel lies under the
  // contents and needs their height first. Its hit records are dropped, as they lack the panel's
  // offset.
  const Layout measured = layout(nullptr, *shown_, 0, focus_);
  wellTop_ = measured.wellTop;
  wellBottom_ = measured.wellBottom;
  // The panel is centred but starts no higher than 10: in a layer 720 high, a panel of 500 starts
  // at 110, and one of 710 at 10 instead of 5.
  const int panelY = std::max(10, (layerHeight_ - measured.height) / 2);
  FormSkin::drawPanel(g, panelX, panelY, PANEL_WIDTH, measured.height);
  FormSkin::drawTitleBar(g, panelX + 20, panelY + wellTop_, CONTENT_WIDTH, wellBottom_ - wellTop_);
  Layout drawn = layout(&g, *shown_, panelY, focus_);
  hitRecords_ = std::move(drawn.hitRecords);
  gfx::GpuRenderer::flush();
}

// Wraps text into lines and returns the y just below the last one, including its 4 pixels of
// spacing. Without graphics it only measures, by the same steps, so both passes of layout agree.
int FormOverlay::textBlock(Graphics* g, const std::u16string& text, const std::shared_ptr<Font>& font, int colour,
                           int x, int y, int width) {
  const size_t n = text.size();
  size_t start = 0;
  if (g) {
    g->setFont(font);
    g->setColor(colour);
  }
  // The line so far is summed as it grows (measuring it again at each character is quadratic), from advances
  // read a block at a time; it fits while its units, rounded up once, stay within the width.
  const int64_t limit = int64_t{width} * std::max(1, font->unitsPerPixel());
  int32_t adv[256];
  size_t blockAt = 0, blockEnd = 0;
  auto advance = [&](size_t c) {
    // After a wrap the scan goes back to the start of the next line, which may lie before the
    // loaded block. With 300 units, the block 0 to 255 is followed by 256 to 299; a line that then
    // starts at 250 loads 250 to 299.
    if (c < blockAt || c >= blockEnd) {
      blockAt = c;
      blockEnd = std::min(n, c + std::size(adv));
      font->advancesOf(std::u16string_view(text).substr(blockAt, blockEnd - blockAt), adv);
    }
    return adv[c - blockAt];
  };
  while (start < n) {
    size_t k = start;
    size_t lastSpace = std::u16string::npos;
    int64_t units = 0;
    while (k < n && text[k] != u'\n') {
      const size_t next = nextChar(text, k);
      int64_t added = units;
      for (size_t c = k; c < next; ++c) added += advance(c);
      if (added > limit) break;
      units = added;
      if (text[k] == u' ') lastSpace = k;
      k = next;
    }
    size_t end = k;
    // True only when the width ended the line, not a newline or the end of the text. If four
    // characters fit, "ab cd" stops at the "d" and goes back to the space, giving "ab" and "cd".
    const bool atBreak = k < n && text[k] != u'\n';
    if (atBreak && lastSpace != std::u16string::npos && lastSpace > start) end = lastSpace;
    // A line always takes a character, however narrow the block: no endless loop.
    if (end == start && (k >= n || text[k] != u'\n')) end = nextChar(text, start);
    if (g && end > start) g->drawSubstring(text, static_cast<int>(start), static_cast<int>(end - start), x, y, TOP_LEFT);
    y += font->getHeight() + 4;
    // Blanks and newlines between two lines are skipped together, so "a\n\nb" takes two lines and
    // leaves no empty one.
    start = end;
    while (start < n && (text[start] == u' ' || text[start] == u'\n')) ++start;
  }
  return y;
}

// Runs with or without graphics, and every step that moves y or adds a hit record must stay
// outside the checks on g; otherwise the measured panel would not fit what is drawn. wellTop,
// wellBottom and height are relative to y0, while the hit records are in layer coordinates.
FormOverlay::Layout FormOverlay::layout(Graphics* g, Displayable& screen, int y0, int focus) const {
  const Fonts fonts;
  const int x = (layerWidth_ - PANEL_WIDTH) / 2 + 20, w = CONTENT_WIDTH;
  Layout out;
  int cursor = y0 + 16;
  const std::u16string title = normalized(dynamic_cast<Screen*>(&screen) ? static_cast<Screen&>(screen).getTitle()
                                                                          : std::nullopt);
  if (!title.empty()) {
    if (g) {
      g->setFont(fonts.title);
      g->setColor(0x5B2E0E);
      g->drawString(title, x + w / 2, cursor, TOP_CENTRE);
    }
    cursor += fonts.title->getHeight() + 12;
  }
  out.wellTop = cursor - y0;
  const int innerX = x + 18, innerW = w - 36;
  int y = cursor + 14;
  const int smallH = fonts.small->getHeight(), mediumH = fonts.medium->getHeight();

  if (auto* alert = dynamic_cast<Alert*>(&screen)) {
    OptText text = normalizeText(alert->getString());
    if (text) y = textBlock(g, *text, fonts.medium, 0xF2E2B4, innerX, y, innerW);
  } else if (auto* form = dynamic_cast<Form*>(&screen)) {
    std::vector<std::shared_ptr<Item>> items = form->items();
    for (size_t idx = 0; idx < items.size(); ++idx) {
      const int i = static_cast<int>(idx);
      Item* item = items[idx].get();
      auto labelBlock = [&] {
        const std::u16string label = normalized(item->getLabel());
        if (!label.empty()) y = textBlock(g, label, fonts.small, 0xF2E2B4, innerX, y, innerW) + 2;
      };
      if (auto* tf = dynamic_cast<TextField*>(item)) {
        labelBlock();
        const int boxH = mediumH + 16;
        if (g) {
          const bool focused = i == focus;
          FormSkin::drawFieldBox(*g, innerX, y, innerW, boxH, focused);
          // Only the drawn copy is masked or normalized; the field keeps its text as it was
          // entered.
          const std::u16string text = tf->getString();
          const std::u16string shownText =
              tf->isPassword() ? std::u16string(text.size(), u'\u2022') : normalized(text);
          g->setFont(fonts.medium);
          g->setColor(0x000000);
          const int tw = fonts.medium->stringWidth(shownText);
          // Keeps a long text inside the box. The clip is set back to the whole layer after the
          // caret, or the items that follow would be cut off.
          g->setClip(x + 22, y, w - 44, boxH);
          // With w = 600 the text has 534 pixels: one 700 wide moves left by 166 and ends at x +
          // 564, inside the clip edge at x + 578 with room for the caret.
          int tx = x + 30;
          // A long text is moved left so that its end, where typing goes, stays visible.
          if (tw > w - 66) tx -= tw - (w - 66);
          g->drawString(shownText, tx, y + 8, TOP_LEFT);
          // The caret is left out where a tap opens the platform's own text entry.
          if (focused && !platformHasTextInput()) g->fillRect(tx + tw + 2, y + 8, 2, mediumH);
          g->setClip(0, 0, layerWidth_, layerHeight_);
        }
        out.hitRecords.push_back({innerX, y, innerW, boxH, HIT_FIELD, i, 0});
        y += mediumH + 30;
      } else if (auto* cg = dynamic_cast<ChoiceGroup*>(item)) {
        labelBlock();
        const int chipH = smallH + 14, rowStep = smallH + 22;
        int chipX = innerX;
        ChoiceGroup::Elements el = cg->elements();
        for (size_t j = 0; j < el.strings.size(); ++j) {
          if (!el.strings[j]) continue;
          const std::u16string s = chipText(normalized(el.strings[j]));
          if (s.empty()) continue;
          // The wider of the two fonts counts whether or not the choice is selected, so selecting
          // one never moves the chips after it.
          const int cw = std::max(fonts.small->stringWidth(s), fonts.chip->stringWidth(s)) + 34;
          // The second condition keeps a chip wider than the whole row from leaving an empty row
          // above itself.
          if (chipX + cw > innerX + innerW && chipX > innerX) {
            y += rowStep;
            chipX = innerX;
          }
          if (g) FormSkin::drawChoice(*g, fonts.small, fonts.chip, s, chipX, y, cw, chipH, el.selected[j]);
          // j is the place in the group, not among the drawn chips: when element 0 has no text,
          // the first chip still carries 1.
          out.hitRecords.push_back({chipX, y, cw, chipH, HIT_CHOICE, i, static_cast<int>(j)});
          chipX += cw + 8;
        }
        y += smallH + 28;
      } else {
        // Label and text run on as one block, "HP: " and "20" as "HP: 20". Other kinds of item
        // show their label alone.
        OptText text = item->getLabel().value_or(u"");
        if (auto* si = dynamic_cast<StringItem*>(item)) *text += textOf(si->getText());
        const std::u16string shownText = normalized(text);
        if (!shownText.empty()) y = textBlock(g, shownText, fonts.medium, 0xF2E2B4, innerX, y, innerW) + 6;
      }
    }
  }
  out.wellBottom = (y + 6) - y0;
  const int buttonsY = y + 20;
  buttons(g, screen, fonts, x, buttonsY, w, out);
  out.height = buttonsY + FormSkin::BUTTON_HEIGHT + 18 - y0;
  return out;
}

void FormOverlay::buttons(Graphics* g, Displayable& screen, const Fonts& fonts, int x, int y, int w, Layout& out) {
  struct Button {
    std::u16string label;
    int index;
    int width = 0;
  };
  std::vector<std::shared_ptr<Command>> commands;
  auto* alert = dynamic_cast<Alert*>(&screen);
  if (auto* form = dynamic_cast<Form*>(&screen)) commands = form->commands();
  if (alert) commands = alert->commands();
  std::vector<Button> all;
  if (alert && commands.empty()) {
    // An alert without commands still needs a way out. Index 0 finds no command in
    // Alert::fireCommand, which then goes on to the next screen.
    all.push_back({u"OK", 0});
  } else {
    for (size_t i = 0; i < commands.size(); ++i) {
      OptText label = commands[i] ? commands[i]->getLabel() : std::nullopt;
      std::u16string text = label ? *label : u"Cmd" + number(static_cast<long long>(i));
      all.push_back({FormSkin::displayLabel(normalized(text)), static_cast<int>(i)});
    }
  }
  // Back buttons move to the left and the order is otherwise kept. Each button carries its
  // command's index, so if command 1 is the back one it is drawn first and still fires 1.
  std::stable_partition(all.begin(), all.end(), [](const Button& b) { return FormSkin::isBackLabel(b.label); });
  int sum = 0;
  for (Button& b : all) {
    b.width = FormSkin::buttonWidth(*fonts.button, b.label);
    sum += b.width;
  }
  const int n = static_cast<int>(all.size());
  const int free = w - sum;
  // Spare width is shared between the buttons, with at least 16 per gap. For w = 600 and three
  // buttons totalling 360, the gaps are 120 and the row fills the width. At a total of 590 the
  // gaps are 16 and the row starts 11 left of x, sticking out equally on both sides.
  const int gap = n >= 2 ? std::max(16, free / (n - 1)) : 0;
  int bx = n == 1 ? x + free / 2 : (free >= 16 * (n - 1) ? x : x + (free - 16 * (n - 1)) / 2);
  for (const Button& b : all) {
    if (g) FormSkin::drawButton(*g, fonts.button, b.label, bx, y, b.width, !FormSkin::isBackLabel(b.label), false);
    out.hitRecords.push_back({bx, y, b.width, FormSkin::BUTTON_HEIGHT, HIT_BUTTON, b.index, 0});
    bx += b.width + gap;
  }
}

// ---- input ----

bool FormOverlay::tap(int x, int y) {
  // isActive asks the display now, while shown_ dates from the last update, so both are checked.
  // Once past this, the tap counts as used even if it hits nothing.
  if (!isActive() || !shown_) return false;
  for (const HitRecord& r : hitRecords_) {
    // Both sides as 64-bit: a record near the int range must not wrap.
    if (!(x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.width && int64_t{y} < int64_t{r.y} + r.height))
      continue;
    auto* form = dynamic_cast<Form*>(shown_.get());
    // The record is from the last draw: the item it names may since have gone or changed kind.
    if (r.kind == HIT_CHOICE && form) {
      if (auto cg = std::dynamic_pointer_cast<ChoiceGroup>(form->itemOrNone(r.index))) {
        if (cg->isMultiple())
          cg->toggle(r.element);
        else
          cg->selectOnly(r.element);
      }
    } else if (r.kind == HIT_FIELD && form) {
      if (std::dynamic_pointer_cast<TextField>(form->itemOrNone(r.index))) {
        focus_ = r.index;
        if (platformHasTextInput()) openTextEntry(r.index);
      }
    } else if (r.kind == HIT_BUTTON) {
      int count = 0;
      if (form) count = form->getCommandCount();
      // The 1 lets the OK button of an alert without commands pass the range check below. The
      // count is read afresh because commands may have been removed since the draw.
      if (auto* alert = dynamic_cast<Alert*>(shown_.get())) count = std::max(1, alert->getCommandCount());
      if (r.index >= 0 && r.index < count) runCommand(r.index);
    }
    break;
  }
  return true;
}

bool FormOverlay::typeChar(char16_t c) {
  auto* form = dynamic_cast<Form*>(shown_.get());
  if (!form || !isActive()) return false;
  if (c == u'\r' || c == u'\n') {
    // Enter fires the command added first, which need not be the leftmost button.
    if (form->getCommandCount() >= 1) runCommand(0);
    return true;
  }
  if (c == u'\t') {
    std::vector<std::shared_ptr<Item>> items = form->items();
    const int n = static_cast<int>(items.size());
    // Tab searches from the item after the focus and wraps round: with 4 items, fields at 1 and 3
    // and the focus on 3, it tries 0 and then takes 1. A focus outside the list starts the search
    // at item 0.
    const int from = focus_ >= 0 && focus_ < n ? focus_ : -1;
    for (int k = 1; k <= n; ++k) {
      const int i = (from + k) % n;
      if (i >= 0 && dynamic_cast<TextField*>(items[static_cast<size_t>(i)].get())) {
        focus_ = i;
        break;
      }
    }
    return true;
  }
  auto field = std::dynamic_pointer_cast<TextField>(form->itemOrNone(focus_));
  if (!field) return true;
  if (c == 8) {
    std::u16string text = field->getString();
    if (!text.empty()) {
      size_t cut = text.size() - 1;
      // A whole surrogate pair goes at once.
      if (cut > 0 && U16_IS_TRAIL(text[cut]) && U16_IS_LEAD(text[cut - 1])) --cut;
      text.erase(cut);
      field->setString(std::move(text));
    }
    return true;
  }
  if (c < 0x20 || c == 0x7F) return true;
  if (field->usesNumberPad() && (c < u'0' || c > u'9')) return true;
  // A character outside the basic plane takes two calls, one per surrogate. With "ab" and max 3
  // the first half fits, but the second makes 4 units and the clip drops both.
  field->setString(clipToMaxSize(field->getString() + c, field->getMaxSize()));
  return true;
}

void FormOverlay::runCommand(int index) {
  // The task gets the screen as shown now, so a later change of shown_ does not redirect the
  // command. The thread is detached, so a slow listener does not hold up the caller.
  auto task = std::make_shared<FormCommandTask>(weak_from_this().lock(), shown_, index);
  platform::startThread("qxn-lenh", [task] { task->run(); }).detach();
}

void FormCommandTask::run() {
  try {
    Display::fireCommand(screen_, index_);
  } catch (...) {
    platform::Log::appError("qxn", "lenh Form nem loi: " + errorText(std::current_exception()));
  }
}

void FormOverlay::openTextEntry(int item) {
  auto* form = dynamic_cast<Form*>(shown_.get());
  if (!form) return;
  auto field = std::dynamic_pointer_cast<TextField>(form->itemOrNone(item));
  if (!field) return;
  const bool password = field->isPassword();
  // A password's present text is not passed to the entry; it starts empty. The number pad wins
  // over the password keyboard when a field asks for both.
  TextInputRequest request{normalized(field->getLabel()), password ? std::u16string() : field->getString(), u"",
                           field->usesNumberPad() ? Keyboard::NumberPad
                           : password             ? Keyboard::Password
                                                  : Keyboard::Default};
  auto listener = std::make_shared<TextEntryListener>(weak_from_this().lock(), field);
  if (textInput_) textInput_(request, std::move(listener));
}

}  // namespace qxn::midp
