// A full disk through the real server, on a small tmpfs over the data folder:
// every write that cannot finish answers 507 with one sentence, and a tutor
// answer the provider was paid for still reaches the page.
#include <gtest/gtest.h>

#include "quillmere/base/errors.h"
#include "quillmere/settings/settings.h"
#include "tests/fakes/fake_ai.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
namespace {

class DiskFullTest : public testing::ServerTest {
 protected:
  void before_server() override {
    // Mounts an 8 MiB (8u << 20 = 8,388,608 bytes) disk over the home folder before the server
    // starts, so everything the server writes lands on it.
    disk_ = std::make_unique<testing::SmallDisk>(home(), 8u << 20);
    // Mounting can fail where the machine does not allow it; the whole test is then skipped with
    // the reason, not failed.
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
  }
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in before_server still runs the base SetUp, so this return keeps the demo and the
    // settings from being written when there is no small disk.
    if (IsSkipped()) return;
    load_demo();
    // Each chat completion answers "Osmosis.", so both questions later get the same reply.
    ai_.always("POST", "/v1/chat/completions", testing::FakeReply::json(testing::FakeAiServer::completion("Osmosis.")));
    testing::update_settings([&](Json& s) {
      s["llm"] = {{"preset", "custom"}, {"base_url", ai_.base_url()}, {"api_key", "k"}, {"model", "m"}};
    });
  }
  void TearDown() override {
    // The server is stopped before the disk is unmounted, so nothing is still writing to the
    // folder when it goes away.
    server_.reset();
    disk_.reset();
    ServerTest::TearDown();
  }

  std::unique_ptr<testing::SmallDisk> disk_;
  testing::FakeAiServer ai_;
};

TEST_F(DiskFullTest, WritesAnswer507AndAPaidAnswerIsShown) {
  const std::string ask = "/api/assignments/demo%3Aa1/ask";
  // The current settings are read while there is still room, so the later PUT sends a valid
  // document and can only fail for lack of space.
  Json page = server_->get("/api/settings").json()["settings"];
  // From here every write that needs new space has to fail.
  disk_->fill();

  struct Case {
    const char* name;
    std::string method, path, body;
  } cases[] = {
      {"saving settings", "PUT", "/api/settings", page.dump()},
      {"renaming a class", "POST", "/api/courses/demo%3A102/rename", R"({"name":"Bio"})"},
      {"rebuilding the plan", "POST", "/api/plan", "{}"},
  };
  for (const auto& c : cases) {
    auto r = server_->request(c.method, c.path, c.body, {});
    EXPECT_EQ(r.status, 507) << c.name << ": " << r.body;
    // Every failing write gives the same fixed sentence as its detail.
    EXPECT_EQ(r.json()["detail"], base::DISK_FULL_SENTENCE) << c.name;
  }

  auto r = server_->post(ask, R"({"question": "What is osmosis?"})");
  // Asking the tutor still answers 200 on a full disk, because the provider's reply is given back
  // even when it cannot be saved.
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  EXPECT_EQ(body["answer"], "Osmosis.");
  ASSERT_FALSE(body["chats"].empty());
  EXPECT_EQ(body["chats"].back()["content"], "Osmosis.") << "the page shows the answer";
  // The note tells the student the answer could not be kept because the disk is full.
  EXPECT_NE(body["note"].get<std::string>().find("disk is full"), std::string::npos) << body.dump();

  // Frees space, so the next answer can be saved.
  disk_->make_room();
  r = server_->post(ask, R"({"question": "And diffusion?"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // With room again, the answer is saved and no note is sent.
  EXPECT_FALSE(r.json().contains("note"));
  // Both replies read "Osmosis.", so this checks that once there is room, a chat is stored in the
  // database for the assignment.
  EXPECT_EQ(server_->context().db.chats("demo:a1").back()["content"], "Osmosis.");
}

}  // namespace
}  // namespace quillmere
