/*
 * Holds the process's one credential store behind a mutex and creates the platform store on the
 * first request.
 */
#include "quillmere/platform/credential_store.h"

#include <mutex>

namespace quillmere::platform {
namespace {
std::mutex mu;
std::shared_ptr<CredentialStore> current;
}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(mu);
  // After set_credential_store(nullptr), the next call creates a fresh platform store.
  if (!current) current = make_system_credential_store();
  return current;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(mu);
  current = std::move(store);
}

}  // namespace quillmere::platform
