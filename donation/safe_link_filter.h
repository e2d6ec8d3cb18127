#pragma once
// The only road from a script's web link to the system browser: links to the publisher's own site, rebuilt in a
// canonical https form; everything else is refused.
#include <optional>
#include <string>
#include <string_view>

namespace qxn::donation {

class SafeLinkFilter {
 public:
  // The publisher's web domain (a build setting, lower case).
  static std::string_view publisherDomain();
  // The link to open, or none when it must not be opened.
  static std::optional<std::string> filter(std::string_view url);
  // Whether a lower-cased host is the publisher's domain or one of its subdomains.
  static bool isPublisherHost(std::string_view host);
  // Only ASCII letters are folded: a character that folds into ASCII elsewhere must not pass as a letter of the
  // domain.
  static std::string asciiLower(std::string_view s);
};

}  // namespace qxn::donation
