#pragma once
// Where the game sends the web links a script asks the device to open: donation links to the donation dialog;
// every other link must pass the safe-link filter and only its rebuilt form is opened.
#include <string>

namespace qxn::game {

class WebLinks {
 public:
  // True only when the link went to the system browser. Never throws.
  static bool route(const std::string& url);
  // Makes route the MIDlet's link handler.
  static void install();
};

}  // namespace qxn::game
