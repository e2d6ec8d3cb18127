// The MIDlet's application properties and the game's road from a web link to the browser: donation links to the
// dialog, everything else through the safe-link filter, and only the rebuilt link handed to the opener.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "donation/donation_dialog.h"
#include "donation/safe_link_filter.h"
#include "game/web_links.h"
#include "midp/midlet.h"
#include "support/capture_stream.h"

namespace qxn::game {

using midp::MIDlet;

namespace {

// Empty overrides make the class concrete; the tests exercise what it inherits from MIDlet.
struct PlainMidlet : MIDlet {
  void startApp() override {}
  void pauseApp() override {}
  void destroyApp(bool) override {}
};

// Runs links through the real WebLinks handling but ends them in a recording opener, so no browser
// starts. Handler, opener and properties are static in MIDlet and outlive a test unless TearDown
// clears them.
class MidletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebLinks::install();
    // The lambda holds this, so TearDown must remove it before the fixture dies. It reads
    // openerAnswer at call time, which lets a test change the answer after SetUp.
    MIDlet::setUriOpener([this](const std::string& link) {
      opened.push_back(link);
      return openerAnswer;
    });
  }
  void TearDown() override {
    MIDlet::resetUriOpener();
    MIDlet::setLinkHandler(nullptr);
    MIDlet::setProperties(nullptr);
    donation::DonationDialog::setOfferLinkForTests(nullptr);
  }
  PlainMidlet midlet;
  std::vector<std::string> opened;
  bool openerAnswer = true;
  // As a member it captures from before SetUp until after TearDown.
  test::CapturedLog log{platform::Log::out()};
};

TEST_F(MidletTest, OnlyPublisherLinksAreOpenedAndOnlyInTheirRebuiltForm) {
  const std::string d(donation::SafeLinkFilter::publisherDomain());
  // An empty opens means the link must be refused. Accepted links come out normalized: http
  // becomes https, scheme and host go to lower case, port 443 is dropped and a missing path
  // becomes "/". The refused hosts show that the domain must match whole or after a dot, so "evil"
  // glued to its front fails.
  struct Case {
    std::string url;
    std::optional<std::string> opens;
  } cases[] = {
      {"http://" + d + "/tin-tuc?id=1", "https://" + d + "/tin-tuc?id=1"},
      {"HTTPS://Shop." + d + ":443/a", "https://shop." + d + "/a"},
      {"https://" + d, "https://" + d + "/"},
      {"https://evil" + d + "/", std::nullopt},
      {"https://" + d + ".evil.com/", std::nullopt},
      {"https://" + d + ":8443/", std::nullopt},
      {"https://user:pw@" + d + "/", std::nullopt},
      {"https://evil.com\\@" + d + "/", std::nullopt},
      {"ftp://" + d + "/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)//" + d, std::nullopt},
      // No shell sees the link: it reaches the opener whole, as one string.
      {"https://" + d + "/$(touch x);`id`", "https://" + d + "/$(touch x);`id`"},
  };
  for (const Case& c : cases) {
    // Links and log lines pile up across cases, and the exact comparisons below need those of one
    // case alone.
    opened.clear();
    log.capture().clear();
    const bool ok = midlet.platformRequest(c.url);
    if (c.opens) {
      EXPECT_TRUE(ok) << c.url;
      EXPECT_EQ(opened, std::vector<std::string>{*c.opens}) << c.url;
      EXPECT_EQ(log.lines(), std::vector<std::string>{"[web] mo " + *c.opens}) << c.url;
    } else {
      EXPECT_FALSE(ok) << c.url;
      EXPECT_TRUE(opened.empty()) << c.url;
      EXPECT_EQ(log.lines(), std::vector<std::string>{"[web] bo link: " + c.url}) << c.url;
    }
  }
}

TEST_F(MidletTest, ALinkCannotForgeLogLines) {
  const std::string d(donation::SafeLinkFilter::publisherDomain());
  // The ftp scheme gets the link refused, and the refusal logs its text. A raw newline there would
  // start a second line that reads like a successful open, so control characters must come out as
  // visible escapes within one line.
  EXPECT_FALSE(midlet.platformRequest("ftp://x\n[web] mo https://" + d + "/\r\x1b[2J\x7f"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[web] bo link: ftp://x\\n[web] mo https://" + d +
                                                  "/\\r\\x1b[2J\\x7f"});
}

TEST_F(MidletTest, OpenerFailuresGiveFalseAndALine) {
  const std::string d(donation::SafeLinkFilter::publisherDomain());
  // A refusing opener, a throwing one and a missing one all make platformRequest return false. The
  // exception must not reach the caller; its message ends up in the log line, while a missing
  // opener logs the same way as one that returns false.
  openerAnswer = false;
  EXPECT_FALSE(midlet.platformRequest("https://" + d + "/a"));
  EXPECT_TRUE(log.hasLine("[web] mo https://" + d + "/a (khong mo duoc)"));

  MIDlet::setUriOpener([](const std::string&) -> bool { throw std::runtime_error("no handler"); });
  EXPECT_FALSE(midlet.platformRequest("https://" + d + "/b"));
  EXPECT_TRUE(log.hasLine("[web] khong mo duoc https://" + d + "/b: no handler"));

  MIDlet::setUriOpener(nullptr);  // no browser on this system
  EXPECT_FALSE(midlet.platformRequest("https://" + d + "/c"));
  EXPECT_TRUE(log.hasLine("[web] mo https://" + d + "/c (khong mo duoc)"));
}

TEST_F(MidletTest, DonationLinksNeverReachTheBrowser) {
  const std::string d(donation::SafeLinkFilter::publisherDomain());
  std::vector<std::string> offered;
  // Stands in for the dialog's check: true means the dialog took the link, and platformRequest
  // then returns false without calling the opener. The /tin link is declined here and goes on to
  // the browser.
  donation::DonationDialog::setOfferLinkForTests([&](const std::string& link) {
    offered.push_back(link);
    return link.find("ung-ho") != std::string::npos;
  });
  EXPECT_FALSE(midlet.platformRequest("https://" + d + "/ung-ho?stk=1"));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(midlet.platformRequest("https://" + d + "/tin"));
  EXPECT_EQ(offered, (std::vector<std::string>{"https://" + d + "/ung-ho?stk=1", "https://" + d + "/tin"}));

  // While the dialog's own check fails, the marks of a donation link still keep it away from the browser.
  donation::DonationDialog::setOfferLinkForTests([](const std::string&) -> bool { throw std::runtime_error("x"); });
  // The /tin link opened above is still recorded and would spoil the empty check below.
  opened.clear();
  // The marks must be found whatever their case, in the path as well as the query, and also behind
  // percent-encoding: %3D is "=", so the last link carries STK=9 inside another parameter's value.
  for (const std::string& url : {"https://" + d + "/pay?STK=123", "https://" + d + "/Nhan-Nguyen-Bao",
                                 "https://" + d + "/pay?q=STK%3D9"})
    EXPECT_FALSE(midlet.platformRequest(url)) << url;
  EXPECT_TRUE(opened.empty());
  // A failing check does not block links without such marks.
  EXPECT_TRUE(midlet.platformRequest("https://" + d + "/tin"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://" + d + "/tin"});
}

TEST_F(MidletTest, ApplicationPropertiesAndPermissions) {
  EXPECT_EQ(midlet.getAppProperty("Private-Server"), std::nullopt);  // not loaded yet
  auto props = std::make_shared<platform::Properties>();
  // A key with nothing after "=" is present with an empty value, which getAppProperty must keep
  // apart from a missing key: QXN-KHO gives "" and QXN-WS gives nullopt.
  props->loadText("Private-Server=wss://a.example/x\nQXN-KHO=\n");
  MIDlet::setProperties(props);
  EXPECT_EQ(midlet.getAppProperty("Private-Server"), std::optional<std::string>("wss://a.example/x"));
  EXPECT_EQ(midlet.getAppProperty("QXN-KHO"), std::optional<std::string>(""));
  EXPECT_EQ(midlet.getAppProperty("QXN-WS"), std::nullopt);
  // In MIDP, -1 means the permission's state is unknown, as opposed to 0 for denied and 1 for
  // allowed.
  EXPECT_EQ(midlet.checkPermission("javax.microedition.io.Connector.http"), -1);
  EXPECT_EQ(midlet.checkPermission(""), -1);
}

}  // namespace
}  // namespace qxn::game
