/*
 * Checks the parser for key and value text and the process settings taken from -D arguments. One
 * text covers separators, comments, escapes and continued lines, and a second breaks off in the
 * middle to show what survives an error. The process settings are shared by the whole program, so
 * their test resets them before and after.
 */
#include "platform/properties.h"

#include <gtest/gtest.h>

using qxn::platform::ProcessProperties;
using qxn::platform::Properties;

TEST(Properties, ReadsTheTextFormat) {
  Properties p;
  p.loadText(
      "# comment\n"
      "! also a comment\n"
      "# a comment ending in a backslash \\\n"
      "  ! another one \\\n"
      "QXN-WS = wss://a/ws,wss://b/ws\n"
      "QXN-IM-LOG:1 \n"
      "spaced   value here\n"
      "  indented=yes\r\n"
      "multi=one,\\\n"
      "      two\n"
      "esc=tab\\tnl\\n\\u0041\\u1EA1\n"
      "key\\=with\\:seps=v\n"
      "empty=\n"
      "lonely\n");
  // The comments above end in a backslash, yet do not continue onto the next line; otherwise this
  // first entry would be swallowed as part of a comment.
  EXPECT_EQ(p.get("QXN-WS"), "wss://a/ws,wss://b/ws");
  EXPECT_EQ(p.get("QXN-IM-LOG"), "1 ");  // trailing blanks are kept
  EXPECT_EQ(p.get("spaced"), "value here");
  EXPECT_EQ(p.get("indented"), "yes");
  // The backslash joins the two lines, and the leading blanks of the second are dropped.
  EXPECT_EQ(p.get("multi"), "one,two");
  // The escape for U+1EA1 comes back as its three UTF-8 bytes E1 BA A1.
  EXPECT_EQ(p.get("esc"), "tab\tnl\nA\xE1\xBA\xA1");
  EXPECT_EQ(p.get("key=with:seps"), "v");
  EXPECT_EQ(p.get("empty"), "");
  EXPECT_EQ(p.get("lonely"), "");
  EXPECT_FALSE(p.get("missing").has_value());
  EXPECT_EQ(p.get("missing", "d"), "d");
}

TEST(Properties, MalformedEscapeThrowsButKeepsWhatWasLoaded) {
  Properties p;
  // Entries are stored as they are read: a is in place before the bad hex digit G stops the parser
  // at b, and c is not reached.
  EXPECT_THROW(p.loadText("a=1\nb=\\u12G4\nc=3\n"), std::runtime_error);
  EXPECT_EQ(p.get("a"), "1");
  EXPECT_FALSE(p.contains("c"));
}

TEST(ProcessProperties, ParsesDefineArguments) {
  ProcessProperties::reset();
  const char* argv[] = {"qxn", "-Dqxn.ws=wss://x/ws", "-Dqxn.capphat", "other", "-D=bad"};
  auto rest = ProcessProperties::parseArgs(5, argv);
  EXPECT_EQ(ProcessProperties::get("qxn.ws"), "wss://x/ws");
  EXPECT_TRUE(ProcessProperties::has("qxn.capphat"));
  EXPECT_EQ(ProcessProperties::get("qxn.capphat"), "");
  // The program name is dropped, and a -D with nothing before its equals sign is handed back as an
  // ordinary argument.
  EXPECT_EQ(rest, (std::vector<std::string>{"other", "-D=bad"}));
  ProcessProperties::reset();
  EXPECT_FALSE(ProcessProperties::has("qxn.ws"));
}
