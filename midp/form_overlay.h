#pragma once
// The look of the device profile's forms and alerts: while one is current, the overlay draws it as a centred
// parchment panel on a transparent layer that the host lays over the game screen, turns taps into focus changes,
// choices and commands, and typed characters into text-field edits. Everything here runs on the GL thread but the
// command threads ("qxn-lenh") and the system text input's callback; the screens it shows are changed by scripts
// on the game thread meanwhile, so every index it kept from the last draw is checked again before use.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxn::gfx {
class Font;
class Graphics;
class ImageSurface;
}  // namespace qxn::gfx

namespace qxn::midp {

class Displayable;
class FormOverlay;
class TextField;

// The system text input's listener for one field.
class TextEntryListener {
 public:
  TextEntryListener(std::shared_ptr<FormOverlay> overlay, std::shared_ptr<TextField> field)
      : overlay_(std::move(overlay)), field_(std::move(field)) {}
  // A digits-only field keeps only '0'..'9'; the text is clipped to the field's maxSize.
  void input(const std::optional<std::u16string>& text);
  // The field keeps its text.
  void canceled() {}

 private:
  std::shared_ptr<FormOverlay> overlay_;
  std::shared_ptr<TextField> field_;
};

class FormOverlay : public std::enable_shared_from_this<FormOverlay> {
 public:
  // {x, y, width, height, kind, index, element}
  struct HitRecord {
    int x, y, width, height, kind, index, element;
    bool operator==(const HitRecord&) const = default;
  };
  static constexpr int HIT_FIELD = 0, HIT_CHOICE = 1, HIT_BUTTON = 2;
  static constexpr int PANEL_WIDTH = 680, CONTENT_WIDTH = 640;

  // What the system text input is asked for.
  enum class Keyboard { Default, NumberPad, Password };
  struct TextInputRequest {
    std::u16string title, text, hint;
    Keyboard keyboard;
  };
  // The framework's text input dialog; there is none on this platform, where the overlay takes typed keys.
  using TextInput = std::function<void(const TextInputRequest&, std::shared_ptr<TextEntryListener>)>;

  FormOverlay(int width, int height);

  // GL thread, once per frame with the current displayable: whether the layer is to be drawn over the screen.
  bool update(const std::shared_ptr<Displayable>& current);
  // The current displayable is a form or an alert.
  bool isActive() const;
  // A press at virtual (x, y); true while a screen is shown (every tap then belongs to the overlay).
  bool tap(int x, int y);
  // A typed character; true when the shown form took it.
  bool typeChar(char16_t c);
  // Fires command `index` of the shown screen on a new "qxn-lenh" thread.
  void runCommand(int index);
  // The system text input for text field `item` of the shown form (used where the platform has one).
  void openTextEntry(int item);
  void setTextInput(TextInput input) { textInput_ = std::move(input); }

  std::shared_ptr<gfx::ImageSurface> layer() const { return layer_; }
  int layerWidth() const { return layerWidth_; }
  int layerHeight() const { return layerHeight_; }
  std::shared_ptr<Displayable> shown() const { return shown_; }
  int focus() const { return focus_; }
  const std::vector<HitRecord>& hitRecords() const { return hitRecords_; }
  int wellTop() const { return wellTop_; }
  int wellBottom() const { return wellBottom_; }
  // Redraws of the layer so far.
  int64_t redrawCount() const { return redraws_; }

  // A laid-out screen: the panel height, the well relative to the panel top, the hit records.
  struct Layout {
    int height = 0, wellTop = 0, wellBottom = 0;
    std::vector<HitRecord> hitRecords;
  };
  // Lays a screen out with its panel top at y0 and item `focus` focused; draws when g is given (else it only
  // measures). Both passes of a redraw use it.
  Layout layout(gfx::Graphics* g, Displayable& screen, int y0, int focus) const;
  // Greedy wrapping by characters into lines of at most `width` pixels, drawn when g is given; returns the y
  // below the last line. A line always takes at least one character.
  static int textBlock(gfx::Graphics* g, const std::u16string& text, const std::shared_ptr<gfx::Font>& font,
                       int colour, int x, int y, int width);

  // NFC; null stays null; a text that cannot be normalised is returned unchanged.
  static std::optional<std::u16string> normalizeText(const std::optional<std::u16string>& s);
  // Null gives the empty text; beyond max (when max >= 1) the first max units, never half a surrogate pair.
  static std::u16string clipToMaxSize(const std::optional<std::u16string>& s, int max);
  // A choice string as its chip shows it: one leading '[' and one trailing ']' removed, then trimmed.
  static std::u16string chipText(const std::u16string& s);
  // Every unit that is not '0'..'9' removed.
  static std::u16string digitsOnly(const std::u16string& s);
  // Whether the platform has the system text input (iOS): there taps on a field open it and no caret is drawn.
  static bool platformHasTextInput();

 private:
  struct Fonts;
  void redraw();
  static void buttons(gfx::Graphics* g, Displayable& screen, const Fonts& fonts, int x, int y, int w, Layout& out);
  std::u16string signature(Displayable& screen) const;

  std::shared_ptr<gfx::ImageSurface> layer_;
  int layerWidth_, layerHeight_;
  std::shared_ptr<Displayable> shown_;
  int focus_ = -1;
  std::vector<HitRecord> hitRecords_;
  std::u16string lastSignature_;
  int wellTop_ = 0, wellBottom_ = 0;
  int64_t redraws_ = 0;
  TextInput textInput_;
};

// One chosen command on its own thread: fires it on the screen that was shown when it was chosen.
class FormCommandTask {
 public:
  FormCommandTask(std::shared_ptr<FormOverlay> overlay, std::shared_ptr<Displayable> screen, int index)
      : overlay_(std::move(overlay)), screen_(std::move(screen)), index_(index) {}
  // A throwing listener is logged ("qxn", "lenh Form nem loi") and ends only this thread.
  void run();

 private:
  std::shared_ptr<FormOverlay> overlay_;
  std::shared_ptr<Displayable> screen_;
  int index_;
};

}  // namespace qxn::midp
