#pragma once
// The items of a form: plain data that a script builds on the game thread, the form overlay draws and edits on the
// GL thread. Each field is read and replaced whole under its item's lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midp/locked.h"

namespace qxn::gfx {
class Image;
}

namespace qxn::midp {

using OptText = std::optional<std::u16string>;

class Item {
 public:
  Item() = default;
  explicit Item(OptText label) : label_(std::move(label)) {}
  virtual ~Item() = default;
  virtual OptText getLabel() const { return label_.get(); }
  virtual void setLabel(OptText label) { label_.set(std::move(label)); }

 private:
  LockedValue<OptText> label_;
};

class StringItem : public Item {
 public:
  StringItem(OptText label, OptText text) : Item(std::move(label)), text_(std::move(text)) {}
  // The appearance mode is not kept.
  StringItem(OptText label, OptText text, int /*appearanceMode*/) : StringItem(std::move(label), std::move(text)) {}
  virtual OptText getText() const { return text_.get(); }
  virtual void setText(OptText text) { text_.set(std::move(text)); }

 private:
  LockedValue<OptText> text_;
};

class TextField : public Item {
 public:
  static constexpr int ANY = 0, EMAILADDR = 1, NUMERIC = 2, PHONENUMBER = 3, URL = 4, DECIMAL = 5;
  static constexpr int PASSWORD = 0x10000, UNEDITABLE = 0x20000, SENSITIVE = 0x40000, NON_PREDICTIVE = 0x80000;
  static constexpr int CONSTRAINT_MASK = 0xFFFF;

  // A null text is the empty text; the caret goes to its end.
  TextField(OptText label, OptText text, int maxSize, int constraints);

  virtual std::u16string getString() const;
  // A null text is the empty text; the caret goes to the end. maxSize does not limit it.
  virtual void setString(OptText text);
  // Copies the text into dst from index 0; a dst shorter than the text throws IndexError. Returns the length.
  virtual int getChars(std::span<char16_t> dst) const;
  // The length units of data from offset (no array: the empty text), then as setString. A range outside data
  // throws IndexError.
  virtual void setChars(std::optional<std::u16string_view> data, int offset, int length);
  // position clamped into 0 .. length; the caret goes to the end of the inserted text.
  virtual void insert(std::u16string_view src, int position);
  // The length units of data from offset inserted at position; a range outside data throws IndexError.
  virtual void insert(std::u16string_view data, int offset, int length, int position);
  // Removes text[offset, offset + length); the caret goes to offset. A range outside the text throws IndexError.
  virtual void delete_(int offset, int length);
  virtual int size() const;
  virtual int getMaxSize() const;
  // Stored as given; the text is not cut.
  virtual int setMaxSize(int maxSize);
  virtual int getConstraints() const;
  virtual void setConstraints(int constraints);
  virtual int getCaretPosition() const;
  virtual void setInitialInputMode(const std::u16string&) {}
  virtual bool isPassword() const;
  // NUMERIC, PHONENUMBER or DECIMAL.
  virtual bool usesNumberPad() const;
  // NUMERIC without PASSWORD.
  virtual bool isDigitsOnly() const;

 private:
  mutable std::mutex mutex_;
  std::u16string text_;
  int maxSize_;
  int constraints_;
  int caret_;
};

class ChoiceGroup : public Item {
 public:
  static constexpr int EXCLUSIVE = 1, MULTIPLE = 2, IMPLICIT = 3, POPUP = 4, TEXT_WRAP_DEFAULT = 0;

  ChoiceGroup(OptText label, int choiceType);
  // The images are ignored.
  ChoiceGroup(OptText label, int choiceType, const std::vector<OptText>& strings,
              const std::vector<std::shared_ptr<gfx::Image>>& images = {});

  // Adds s with its flag clear (nothing is preselected, also in an exclusive group); returns its index.
  virtual int append(OptText s, const std::shared_ptr<gfx::Image>& image = nullptr);
  virtual void delete_(int i);
  virtual void deleteAll();
  virtual int size() const;
  // IndexError outside the list.
  virtual OptText getString(int i) const;
  // Flag i only, whatever the choice type; nothing outside the list.
  virtual void setSelectedIndex(int i, bool selected);
  virtual bool isSelected(int i) const;
  // The first set flag, or -1.
  virtual int getSelectedIndex() const;
  virtual bool isMultiple() const;
  // flag i = bit (i & 31) of bits; a negative value changes nothing.
  virtual void setSelectedMask(int bits);
  // Copies min(flags, out) flags; returns how many of the copied ones are set.
  virtual int getSelectedFlags(std::span<bool> out) const;
  virtual void setSelectedFlags(std::span<const bool> in);

  // The overlay's view: strings and flags taken together.
  struct Elements {
    std::vector<OptText> strings;
    std::vector<bool> selected;
  };
  Elements elements() const;
  // Element j alone set (the exclusive choice) or flipped (a multiple choice); nothing when j is outside.
  void selectOnly(int j);
  void toggle(int j);
  int choiceType() const { return choiceType_; }

 private:
  const int choiceType_;
  mutable std::mutex mutex_;
  std::vector<OptText> strings_;
  std::vector<bool> selected_;
};

}  // namespace qxn::midp
