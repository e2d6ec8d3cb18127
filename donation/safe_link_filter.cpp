/*
 * Accepts an http or https link only if its host is the publisher's domain or a subdomain, and
 * returns it as https without a port. filter trims and splits the link, checks a lower-case copy
 * of the authority, and passes the rest on with its case kept.
 */
#include "donation/safe_link_filter.h"

#ifndef QXN_PUBLISHER_DOMAIN
#define QXN_PUBLISHER_DOMAIN "talvor.vn"
#endif

namespace qxn::donation {

std::string SafeLinkFilter::asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SafeLinkFilter::isPublisherHost(std::string_view host) {
  const std::string_view domain = publisherDomain();
  // The dot keeps whole labels apart: for example.org, shop.example.org matches and myexample.org
  // does not.
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string_view SafeLinkFilter::publisherDomain() { return QXN_PUBLISHER_DOMAIN; }

std::optional<std::string> SafeLinkFilter::filter(std::string_view url) {
  size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  std::string_view link = url.substr(b, e - b);

  std::string lower = asciiLower(link);
  size_t skip;
  if (lower.rfind("https://", 0) == 0) skip = 8;
  else if (lower.rfind("http://", 0) == 0) skip = 7;
  else return std::nullopt;

  std::string_view rest = link.substr(skip);
  size_t cut = rest.find_first_of("/?#");
  if (cut == std::string_view::npos) cut = rest.size();
  std::string authority = asciiLower(rest.substr(0, cut));
  std::string_view tail = rest.substr(cut);

  // URL readers can differ on where the host begins around these characters, so such links are
  // refused.
  if (authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos) return std::nullopt;
  size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    // Compared as text: even port 80 on an http link is refused.
    if (authority.compare(colon + 1, std::string::npos, "443") != 0) return std::nullopt;
    authority.resize(colon);
  }
  // One final dot only marks a fully qualified name.
  if (!authority.empty() && authority.back() == '.') authority.pop_back();

  if (!isPublisherHost(authority)) return std::nullopt;
  return "https://" + authority + (tail.empty() ? std::string("/") : std::string(tail));
}

}  // namespace qxn::donation
