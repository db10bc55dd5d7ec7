// A host without "DuzaRereru_GetConfigID" cannot have its data sources paused.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace fo::testing {
namespace {

TEST(PauseWithoutConfigIdTest, DataSourcesAreNeverPausedButTheDataPathSwitches) {
  Module m(Host());
  ASSERT_EQ(m.Load({{"Common", "IP port", "0"}}), 0);
  m.SetDataSources({3, 7});
  m.Notice(0, 2);
  EXPECT_TRUE(m.Block({{Int("A", 1)}}).rows.empty());
  m.Notice(1, 2);
  EXPECT_EQ(m.Block({{Int("A", 1)}}).rows, (std::vector<std::vector<std::string>>{{"A=1"}}));
  EXPECT_TRUE(PauseCalls().empty());
}

}  // namespace
}  // namespace fo::testing
