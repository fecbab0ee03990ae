// Secret Service (libsecret) implementation. Every call is bounded in time: a
// session without a keyring daemon, or a locked one that would prompt, must
// not hang the program; it simply counts as "no store".
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "quillmere/platform/credential_store.h"

namespace quillmere::platform {
namespace {

// Each Secret Service call is cancelled once this limit passes, so a call returns a little after
// three seconds at most.
constexpr auto CALL_LIMIT = std::chrono::seconds(3);

// Items are identified by their service and account attributes; the entry with a null name ends
// the attribute list. The schema is static, so the returned pointer stays valid.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.quillmere.Secrets",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A bus counts as present if the address variable is set or $XDG_RUNTIME_DIR/bus exists. The
// error_code overload makes a filesystem error count as absent instead of throwing.
bool session_bus_present() {
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
  }
  return false;
}

// Runs `call` with a cancellable that fires after CALL_LIMIT.
template <typename F>
auto with_deadline(F call) {
  // A watchdog thread waits up to CALL_LIMIT for finished, and cancels the GCancellable on
  // timeout, which makes the blocking call return with an error. finished is set under the mutex
  // before notify, so the watchdog cannot miss it. The join comes before the unref, so the
  // cancellable and the locals the watchdog captures by reference outlive it.
  GCancellable* cancel = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, CALL_LIMIT, [&] { return finished; })) g_cancellable_cancel(cancel);
  });
  auto result = call(cancel);
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  g_object_unref(cancel);
  return result;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // The probe runs only on the first call, under mu_, so concurrent first calls probe once. Its
  // result is kept for the object's lifetime, and a failure is never retried.
  bool available() override {
    std::lock_guard lock(mu_);
    if (!probed_) {
      probed_ = true;
      available_ = session_bus_present() && probe();
    }
    return available_;
  }

  // An error, including a cancel at the deadline, and a missing item both return nullopt.
  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    if (!available()) return std::nullopt;
    return with_deadline([&](GCancellable* cancel) -> std::optional<std::string> {
      GError* error = nullptr;
      gchar* pw = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(),
                                              "account", account.c_str(), nullptr);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      if (!pw) return std::nullopt;
      std::string value(pw);
      secret_password_free(pw);
      return value;
    });
  }

  bool set(const std::string& service, const std::string& account, const std::string& value) override {
    if (!available()) return false;
    // The label stored with the item, built from the service name.
    const std::string label = service + " settings";
    return with_deadline([&](GCancellable* cancel) {
      GError* error = nullptr;
      gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.c_str(), cancel, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
      if (error) g_error_free(error);
      // Success needs both a TRUE return and no error.
      return ok == TRUE && !error;
    });
  }

  bool remove(const std::string& service, const std::string& account) override {
    if (!available()) return false;
    return with_deadline([&](GCancellable* cancel) {
      GError* error = nullptr;
      gboolean ok = secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
      if (error) g_error_free(error);
      // libsecret returns TRUE only when at least one item was removed, so removing an item that
      // does not exist returns false.
      return ok == TRUE;
    });
  }

 private:
  // A lookup of an item that never exists: succeeds (with nothing) only when
  // a Secret Service answers and its default collection is usable.
  static bool probe() {
    // Finding nothing is a success; only an error, such as no reachable service or a cancel at the
    // deadline, makes the store unavailable.
    return with_deadline([](GCancellable* cancel) {
      GError* error = nullptr;
      gchar* pw = secret_password_lookup_sync(schema(), cancel, &error, "service", "Quillmere",
                                              "account", "(probe)", nullptr);
      if (pw) secret_password_free(pw);
      if (error) {
        g_error_free(error);
        return false;
      }
      return true;
    });
  }

  // Guards probed_ and available_ for the one-time probe.
  std::mutex mu_;
  bool probed_ = false;
  bool available_ = false;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace quillmere::platform
