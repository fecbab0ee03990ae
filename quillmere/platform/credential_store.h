#pragma once
// The operating system's credential store (Secret Service on Linux, the
// Keychain on macOS, Credential Manager on Windows), reduced to what the
// settings need: one text item per (service, account).
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // False when no store answers; the caller then keeps secrets itself.
  virtual bool available() = 0;
  // nullopt when the item does not exist or the store failed.
  virtual std::optional<std::string> get(const std::string& service, const std::string& account) = 0;
  virtual bool set(const std::string& service, const std::string& account, const std::string& value) = 0;
  virtual bool remove(const std::string& service, const std::string& account) = 0;
};

// The process's store: the platform's own, or the one a test installed. The
// caller shares ownership, so a later swap never frees a store in use.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process's store (tests); nullptr goes back to the platform's.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// The platform's implementation.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace quillmere::platform
