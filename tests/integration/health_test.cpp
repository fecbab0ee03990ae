#include <gtest/gtest.h>

#include "quillmere/base/version.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::VERSION;
namespace {

class HealthTest : public testing::DataFolderTest {};

TEST_F(HealthTest, AnswersWithoutASettingsFile) {
  testing::RunningServer server;
  auto r = server.get("/api/health");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["app"], "Quillmere");
  EXPECT_EQ(j["version"], VERSION);
  EXPECT_EQ(j["engine"]["preset"], "quillmere");
  EXPECT_FALSE(j["root"].get<std::string>().empty());
  EXPECT_EQ(r.headers["cache-control"], "no-store, must-revalidate");
  EXPECT_EQ(r.headers["pragma"], "no-cache");
}

TEST_F(HealthTest, PageIgnoresItsQueryAndIsNotCached) {
  testing::RunningServer server;
  auto plain = server.get("/");
  auto with_v = server.get(std::string("/?v=") + VERSION);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, with_v.body);
  EXPECT_EQ(plain.headers["cache-control"], "no-store, must-revalidate");
  EXPECT_EQ(plain.headers["pragma"], "no-cache");
}

}  // namespace
}  // namespace quillmere
