// Stand-in for the donation dialog until it is built: it never opens; its link check can be replaced in tests.
#pragma once
#include <functional>
#include <string>

namespace qxn::donation {

class DonationDialog {
 public:
  DonationDialog(int width, int height) : width_(width), height_(height) {}
  // GL thread, once per frame after the canvas paint: whether the dialog is shown.
  bool update();
  bool isOpen() const;
  // A tap at virtual (x, y); true when the dialog consumes it.
  bool tap(int x, int y);
  // True when the link is (or looks like) a donation link, which the dialog then takes.
  static bool offerLink(const std::string& link);
  // Tests: what offerLink answers (none: false for every link). The check may throw.
  static void setOfferLinkForTests(std::function<bool(const std::string&)> check);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
};

}  // namespace qxn::donation
