/*
 * Checks that ResourceSourceHolder answers none instead of throwing when no source is installed,
 * when the source lacks the name and when the source itself throws. The source here knows only
 * a.png and fails on demand; the holder is reset at both ends because it is shared by the process.
 */
#include "core/resource_source.h"

#include <gtest/gtest.h>

#include <stdexcept>

using qxn::core::ResourceSource;
using qxn::core::ResourceSourceHolder;

namespace {
class Source : public ResourceSource {
 public:
  bool fail = false;
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    if (fail) throw std::runtime_error("disk gone");
    if (name == "a.png") return std::vector<uint8_t>{1, 2};
    return std::nullopt;
  }
};
}  // namespace

TEST(ResourceSourceHolder, AnswersNoneUntilInstalledAndWhenTheSourceFails) {
  ResourceSourceHolder::resetForTests();
  EXPECT_FALSE(ResourceSourceHolder::readResource("a.png"));
  auto source = std::make_shared<Source>();
  ResourceSourceHolder::install(source);
  EXPECT_EQ(ResourceSourceHolder::readResource("a.png"), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(ResourceSourceHolder::readResource("b.png"));
  source->fail = true;
  EXPECT_FALSE(ResourceSourceHolder::readResource("a.png"));
  ResourceSourceHolder::resetForTests();
}
