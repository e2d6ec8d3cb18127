/*
 * Implements the editing of a text field and the bookkeeping of a choice list. Each object guards
 * its mutable fields with its own mutex, which is not recursive, so a method that delegates to
 * another locking one, as setChars does to setString, must not hold the lock itself. Text edits
 * move the caret in the same locked step. A choice list keeps its texts and flags in two parallel
 * vectors whose lengths must stay equal.
 */
#include "midp/item.h"

#include <algorithm>

namespace qxn::midp {
namespace {

// [offset, offset + length) inside a sequence of size units, without overflow.
void checkRange(int offset, int length, size_t size, const char* what) {
  // The offset is tested first, so the unsigned subtraction cannot wrap. With size 5, offset 3 and
  // length 2 pass because 2 <= 5 - 3, length 3 throws, and offset 5 with length 0 is a valid empty
  // range.
  if (offset < 0 || length < 0 || static_cast<size_t>(offset) > size ||
      static_cast<size_t>(length) > size - static_cast<size_t>(offset))
    throw IndexError(std::string(what) + ": khoang " + std::to_string(offset) + "+" + std::to_string(length) +
                     " ngoai " + std::to_string(size));
}

}  // namespace

// The caret can be computed from text_ here because text_ is declared before caret_ and so is
// initialised first.
TextField::TextField(OptText label, OptText text, int maxSize, int constraints)
    : Item(std::move(label)), text_(text ? std::move(*text) : std::u16string()), maxSize_(maxSize),
      constraints_(constraints), caret_(static_cast<int>(text_.size())) {}

std::u16string TextField::getString() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TextField::setString(OptText text) {
  std::lock_guard lock(mutex_);
  text_ = text ? std::move(*text) : std::u16string();
  caret_ = static_cast<int>(text_.size());
}

int TextField::getChars(std::span<char16_t> dst) const {
  std::lock_guard lock(mutex_);
  // The size is checked before any copying, so a failed call leaves dst as it was. Units of dst
  // beyond the text keep their old content and no terminator is written, so the caller needs the
  // returned length.
  if (dst.size() < text_.size())
    throw IndexError("TextField.getChars: mang " + std::to_string(dst.size()) + " ngan hon " +
                     std::to_string(text_.size()));
  std::copy(text_.begin(), text_.end(), dst.begin());
  return static_cast<int>(text_.size());
}

void TextField::setChars(std::optional<std::u16string_view> data, int offset, int length) {
  if (!data) {
    // Without data the offset and length are not looked at, so a range that would otherwise throw
    // is accepted.
    setString(std::nullopt);
    return;
  }
  checkRange(offset, length, data->size(), "TextField.setChars");
  setString(std::u16string(data->substr(static_cast<size_t>(offset), static_cast<size_t>(length))));
}

void TextField::insert(std::u16string_view src, int position) {
  std::lock_guard lock(mutex_);
  const int len = static_cast<int>(text_.size());
  // With the text "abcd" and src "xy", position 9 becomes 4 and the caret ends at 6, while
  // position -1 becomes 0 and the caret ends at 2.
  const int at = std::clamp(position, 0, len);
  text_.insert(static_cast<size_t>(at), src);
  caret_ = at + static_cast<int>(src.size());
}

void TextField::insert(std::u16string_view data, int offset, int length, int position) {
  checkRange(offset, length, data.size(), "TextField.insert");
  insert(data.substr(static_cast<size_t>(offset), static_cast<size_t>(length)), position);
}

void TextField::delete_(int offset, int length) {
  std::lock_guard lock(mutex_);
  // The check needs the lock, because another thread could shorten the text between a check and
  // the erase. It also keeps the new caret within the text: deleting 2 units at offset 1 of
  // "abcde" leaves "ade" with the caret at 1.
  checkRange(offset, length, text_.size(), "TextField.delete");
  text_.erase(static_cast<size_t>(offset), static_cast<size_t>(length));
  caret_ = offset;
}

int TextField::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(text_.size());
}

int TextField::getMaxSize() const {
  std::lock_guard lock(mutex_);
  return maxSize_;
}

int TextField::setMaxSize(int maxSize) {
  std::lock_guard lock(mutex_);
  maxSize_ = maxSize;
  return maxSize;
}

int TextField::getConstraints() const {
  std::lock_guard lock(mutex_);
  return constraints_;
}

void TextField::setConstraints(int constraints) {
  std::lock_guard lock(mutex_);
  constraints_ = constraints;
}

int TextField::getCaretPosition() const {
  std::lock_guard lock(mutex_);
  return caret_;
}

bool TextField::isPassword() const { return (getConstraints() & PASSWORD) != 0; }

bool TextField::usesNumberPad() const {
  // The mask drops the flag bits above the low 16, so a numeric password, 0x10002, still compares
  // as 2 and gets the number pad.
  const int c = getConstraints() & CONSTRAINT_MASK;
  return c == NUMERIC || c == PHONENUMBER || c == DECIMAL;
}

// This mask is one bit wider than CONSTRAINT_MASK and so keeps PASSWORD: 0x10002 differs from
// NUMERIC and gives false, while 0x20002 loses its UNEDITABLE bit and gives true.
bool TextField::isDigitsOnly() const { return (getConstraints() & 0x1FFFF) == NUMERIC; }

ChoiceGroup::ChoiceGroup(OptText label, int choiceType) : Item(std::move(label)), choiceType_(choiceType) {}

ChoiceGroup::ChoiceGroup(OptText label, int choiceType, const std::vector<OptText>& strings,
                         const std::vector<std::shared_ptr<gfx::Image>>&)
    : ChoiceGroup(std::move(label), choiceType) {
  // During construction this virtual call reaches ChoiceGroup's own append, not an override in a
  // derived class.
  for (const OptText& s : strings) append(s);
}

int ChoiceGroup::append(OptText s, const std::shared_ptr<gfx::Image>&) {
  std::lock_guard lock(mutex_);
  strings_.push_back(std::move(s));
  selected_.push_back(false);
  return static_cast<int>(strings_.size()) - 1;
}

void ChoiceGroup::delete_(int i) {
  std::lock_guard lock(mutex_);
  if (i < 0 || static_cast<size_t>(i) >= strings_.size())
    throw IndexError("ChoiceGroup.delete: " + std::to_string(i) + " ngoai " + std::to_string(strings_.size()));
  strings_.erase(strings_.begin() + i);
  // The flag must go at the same index as the text, or the later entries would take over their
  // neighbours' flags.
  selected_.erase(selected_.begin() + i);
}

void ChoiceGroup::deleteAll() {
  std::lock_guard lock(mutex_);
  strings_.clear();
  selected_.clear();
}

int ChoiceGroup::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(strings_.size());
}

OptText ChoiceGroup::getString(int i) const {
  std::lock_guard lock(mutex_);
  if (i < 0 || static_cast<size_t>(i) >= strings_.size())
    throw IndexError("ChoiceGroup.getString: " + std::to_string(i) + " ngoai " + std::to_string(strings_.size()));
  return strings_[static_cast<size_t>(i)];
}

void ChoiceGroup::setSelectedIndex(int i, bool selected) {
  std::lock_guard lock(mutex_);
  if (i >= 0 && static_cast<size_t>(i) < selected_.size()) selected_[static_cast<size_t>(i)] = selected;
}

bool ChoiceGroup::isSelected(int i) const {
  std::lock_guard lock(mutex_);
  return i >= 0 && static_cast<size_t>(i) < selected_.size() && selected_[static_cast<size_t>(i)];
}

int ChoiceGroup::getSelectedIndex() const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < selected_.size(); ++i)
    if (selected_[i]) return static_cast<int>(i);
  return -1;
}

bool ChoiceGroup::isMultiple() const { return choiceType_ == MULTIPLE; }

void ChoiceGroup::setSelectedMask(int bits) {
  if (bits < 0) return;
  std::lock_guard lock(mutex_);
  // The shift count wraps at 32 because a longer shift of a 32-bit value is undefined, so entry 32
  // repeats bit 0. With four entries, bits 5 sets entries 0 and 2 and clears 1 and 3.
  for (size_t i = 0; i < selected_.size(); ++i) selected_[i] = ((static_cast<uint32_t>(bits) >> (i & 31)) & 1u) != 0;
}

int ChoiceGroup::getSelectedFlags(std::span<bool> out) const {
  std::lock_guard lock(mutex_);
  const size_t n = std::min(selected_.size(), out.size());
  int set = 0;
  for (size_t i = 0; i < n; ++i) {
    out[i] = selected_[i];
    if (out[i]) ++set;
  }
  return set;
}

void ChoiceGroup::setSelectedFlags(std::span<const bool> in) {
  std::lock_guard lock(mutex_);
  const size_t n = std::min(selected_.size(), in.size());
  for (size_t i = 0; i < n; ++i) selected_[i] = in[i];
}

ChoiceGroup::Elements ChoiceGroup::elements() const {
  std::lock_guard lock(mutex_);
  return {strings_, selected_};
}

void ChoiceGroup::selectOnly(int j) {
  std::lock_guard lock(mutex_);
  // Leaving before the loop keeps the current selection; with a bad index the loop would clear
  // every flag.
  if (j < 0 || static_cast<size_t>(j) >= selected_.size()) return;
  for (size_t i = 0; i < selected_.size(); ++i) selected_[i] = (i == static_cast<size_t>(j));
}

void ChoiceGroup::toggle(int j) {
  std::lock_guard lock(mutex_);
  if (j < 0 || static_cast<size_t>(j) >= selected_.size()) return;
  selected_[static_cast<size_t>(j)] = !selected_[static_cast<size_t>(j)];
}

}  // namespace qxn::midp
