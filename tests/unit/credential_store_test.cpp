/*
 * Exercises the credential store three ways: the platform Secret Service reached over D-Bus, a
 * system store with no session bus to reach, and the swappable process-wide store. The keyring
 * tests run only when QUILLMERE_TEST_KEYRING is set. They install a system store after the
 * data-folder fixture is set up, so settings saves and reads go through the real keyring.
 */
#include "quillmere/platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quillmere/settings/settings.h"
#include "quillmere/base/files.h"
#include "tests/support/test_support.h"

namespace quillmere {
using quillmere::base::Json;
using quillmere::base::read_file;
namespace {

// Runs against the platform's real store; the test runner starts one in a
// private D-Bus session and sets QUILLMERE_TEST_KEYRING.
class SecretServiceTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    if (!std::getenv("QUILLMERE_TEST_KEYRING")) GTEST_SKIP() << "needs a Secret Service (scripts/with-keyring)";
    // Cleared before DataFolderTest::SetUp runs, so the base fixture sees the flag while it sets
    // itself up.
    use_memory_store_ = false;
    DataFolderTest::SetUp();
    // Installed after the base SetUp, so this system store is the one in place for the test body.
    platform::set_credential_store(std::shared_ptr<platform::CredentialStore>(platform::make_system_credential_store()));
  }
};

TEST_F(SecretServiceTest, ItemRoundTrip) {
  auto store = platform::credential_store();
  ASSERT_TRUE(store->available());
  ASSERT_TRUE(store->set("Quillmere", "test-account", "value-1"));
  EXPECT_EQ(store->get("Quillmere", "test-account"), "value-1");
  // Setting the same service and account again replaces the value rather than adding a second
  // item.
  ASSERT_TRUE(store->set("Quillmere", "test-account", "value-2"));
  EXPECT_EQ(store->get("Quillmere", "test-account"), "value-2");
  EXPECT_TRUE(store->remove("Quillmere", "test-account"));
  // After remove, get reports absence as nullopt, not as an empty string.
  EXPECT_EQ(store->get("Quillmere", "test-account"), std::nullopt);
}

TEST_F(SecretServiceTest, SettingsSecretsLiveInTheKeyring) {
  Json s{{"llm", {{"api_key", "sk-real"}}},
         {"sources", Json::array({Json{{"type", "canvas"}, {"token", "canvas-token"}}})}};
  testing::save_settings(s);
  Json file = Json::parse(*read_file(home() / settings::SETTINGS_FILE));
  // Saving blanks each secret field in the file; the secrets are expected in one keyring item
  // whose account is the data folder path.
  EXPECT_EQ(file["llm"]["api_key"], "");
  EXPECT_EQ(file["sources"][0]["token"], "");
  // A fresh store object reads the item back from the daemon, not from a cache.
  platform::set_credential_store(std::shared_ptr<platform::CredentialStore>(platform::make_system_credential_store()));
  auto item = platform::credential_store()->get("Quillmere", settings::data_dir().string());
  ASSERT_TRUE(item.has_value());
  // The token is searched for inside the item's text rather than compared whole, since the item
  // carries more than this one value.
  EXPECT_NE(item->find("canvas-token"), std::string::npos);
}

class NoSecretServiceTest : public ::testing::Test {
 protected:
  // The environment changes before the suite's test starts anything that reads it.
  static void SetUpTestSuite() {
    // An unset variable leaves saved_ empty, which tells TearDownTestSuite to unset it again
    // instead of restoring a value.
    if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = saved;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-bus", 1);
  }
  static void TearDownTestSuite() {
    if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    saved_.reset();
  }
  static inline std::optional<std::string> saved_;
};

TEST_F(NoSecretServiceTest, MissingSessionBusCountsAsNoStore) {
  auto store = platform::make_system_credential_store();
  EXPECT_FALSE(store->available());
  // With no reachable bus, set reports failure by returning false instead of throwing.
  EXPECT_FALSE(store->set("Quillmere", "x", "y"));
}

TEST(CredentialStoreSwapTest, AStoreInUseOutlivesASwap) {
  auto first = std::make_shared<testing::MemoryCredentialStore>();
  platform::set_credential_store(first);
  auto held = platform::credential_store();
  first.reset();
  // After this swap only held owns the first store, so the calls below work only if
  // credential_store() hands out shared ownership.
  platform::set_credential_store(std::make_shared<testing::MemoryCredentialStore>());
  EXPECT_TRUE(held->set("Quillmere", "a", "b")) << "the swap freed a store still in use";
  EXPECT_EQ(held->get("Quillmere", "a"), "b");
  // Clears the process-wide slot so later tests do not find this memory store installed.
  platform::set_credential_store(nullptr);
}

}  // namespace
}  // namespace quillmere
