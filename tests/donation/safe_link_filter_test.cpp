/*
 * Runs a table of links through SafeLinkFilter::filter and compares each result with an exact
 * https link or a refusal; the domain comes from the filter itself, so the table follows it.
 */
#include "donation/safe_link_filter.h"

#include <gtest/gtest.h>

using qxn::donation::SafeLinkFilter;

TEST(SafeLinkFilter, RebuildsOnlyLinksToThePublisher) {
  const std::string d(SafeLinkFilter::publisherDomain());
  struct Case {
    std::string in;
    // nullopt means refused. An accepted link is normalised: the host is lowercased, :443 and a
    // single trailing dot go, and path case stays. A bare host gains a slash, but one followed
    // directly by ?q=1 does not.
    std::optional<std::string> out;
  } cases[] = {
      {"http://" + d + "/news", "https://" + d + "/news"},
      {"  https://" + d + "/a \n", "https://" + d + "/a"},
      {"HTTPS://WWW." + d + "/Path?Q=1#Frag", "https://www." + d + "/Path?Q=1#Frag"},
      {"https://" + d + ":443/x", "https://" + d + "/x"},
      {"https://" + d + ":8080/x", std::nullopt},
      {"https://" + d + ":/x", std::nullopt},
      {"https://" + d + "./x", "https://" + d + "/x"},
      {"https://" + d + "../x", std::nullopt},
      {"https://evil" + d + "/x", std::nullopt},
      {"https://a.b." + d, "https://a.b." + d + "/"},
      {"https://" + d + "?q=1", "https://" + d + "?q=1"},
      {"https://user@" + d + "/", std::nullopt},
      {"https://evil.com\\@" + d + "/", std::nullopt},
      {"https://evil.com\\." + d + "/", std::nullopt},
      {"https://" + d + ".evil.com/", std::nullopt},
      {"tel:+84123", std::nullopt},
      {"mailto:a@" + d, std::nullopt},
      {"javascript:alert(1)//" + d, std::nullopt},
      {"ftp://" + d + "/", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  // All cases share this line, so the input is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(SafeLinkFilter::filter(c.in), c.out) << c.in;
}
