/*
 * Exercises a static store that maps names to values of any type. One name holds one value,
 * whatever its type, and the typed getters give a default for a missing name but throw for a value
 * of another type. Setting certain names also writes a log, which the last test captures. The
 * store outlives each test, so they remove or clear what they set.
 */
#include "core/global_vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/errors.h"
#include "support/capture_stream.h"

using qxn::core::GlobalVars;

TEST(GlobalVars, MissingNamesReadAsDefaults) {
  EXPECT_EQ(GlobalVars::getInt(u"never.set"), 0);
  EXPECT_EQ(GlobalVars::getString(u"never.set"), u"");
  EXPECT_FALSE(GlobalVars::get(u"never.set").has_value());
  GlobalVars::remove(u"never.set");
}

TEST(GlobalVars, ValuesOfAnyTypeReplaceEachOther) {
  GlobalVars::setInt(u"gv.a", 3);
  EXPECT_EQ(GlobalVars::getInt(u"gv.a"), 3);
  EXPECT_EQ(GlobalVars::getInt("gv.a"), 3);  // host code names in UTF-8
  GlobalVars::set(u"gv.a", u"ba");
  EXPECT_EQ(GlobalVars::getString(u"gv.a"), u"ba");
  // A value of the wrong kind throws instead of reading as 0, and stays stored.
  EXPECT_THROW(GlobalVars::getInt(u"gv.a"), qxn::KindError);
  EXPECT_EQ(GlobalVars::getString(u"gv.a"), u"ba");
  auto image = std::make_shared<std::vector<int>>(3, 1);
  GlobalVars::set(u"gv.a", std::any(image));
  // Equal pointers show that the same vector comes back, not a copy of it.
  EXPECT_EQ(std::any_cast<std::shared_ptr<std::vector<int>>>(GlobalVars::get(u"gv.a")), image);
  EXPECT_THROW(GlobalVars::getString(u"gv.a"), qxn::KindError);
  EXPECT_THROW(GlobalVars::set(u"gv.a", std::any()), qxn::NullError);
  EXPECT_TRUE(GlobalVars::get(u"gv.a").has_value());
  GlobalVars::remove(u"gv.a");
  EXPECT_EQ(GlobalVars::getInt(u"gv.a"), 0);
  EXPECT_EQ(GlobalVars::getInt(u"GV.A"), 0);
}

TEST(GlobalVars, MenuConfigChangesAreTraced) {
  {
    qxn::test::StdioCapture log;
    GlobalVars::setInt(u"varMenuConfig", 3);
    EXPECT_EQ(log.out(), "[GVARMENU] set varMenuConfig = 3\n");
    EXPECT_THAT(log.err(), ::testing::StartsWith("[GVARMENU-TRACE]"));
    EXPECT_EQ(GlobalVars::getInt(u"varMenuConfig"), 3);
  }
  {
    qxn::test::StdioCapture log;
    GlobalVars::set(u"xMenuConfigY", u"b\u00e9");
    EXPECT_EQ(log.out(), "[GVARMENU] set xMenuConfigY = b\xc3\xa9\n");
  }
  {
    qxn::test::StdioCapture log;
    // Only names containing MenuConfig in exactly this case are traced, wherever it stands in the
    // name.
    GlobalVars::setInt(u"varVersion", 3);
    GlobalVars::setInt(u"varmenuconfig", 3);
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(log.err(), "");
  }
  GlobalVars::clear();
  EXPECT_EQ(GlobalVars::getInt(u"varVersion"), 0);
}
