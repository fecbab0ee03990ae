// Builds without a web view component: the launcher falls back to the browser.
#include <stdexcept>

#include "quillmere/platform/window.h"

namespace quillmere::platform {
namespace {

class NoWindowSystem final : public WindowSystem {
 public:
  bool available() override { return false; }
  std::string component_version() override { return "MISSING (built without WebKitGTK)"; }
  void run_main(const WindowOptions&) override { throw std::runtime_error("this build has no app window"); }
  std::shared_ptr<WebWindow> open(const WindowOptions&) override { return nullptr; }
};

}  // namespace

WindowSystem& window_system() {
  static NoWindowSystem system;
  return system;
}

}  // namespace quillmere::platform
