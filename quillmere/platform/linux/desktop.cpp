// Linux: xdg-open for the browser, zenity or kdialog for message boxes.
#include <cstdlib>

#include "quillmere/platform/desktop.h"
#include "quillmere/platform/process.h"

namespace quillmere::platform {

bool open_in_browser(const std::string& url) {
  // Setting QUILLMERE_NO_BROWSER=1 reports success without opening anything; any other value is
  // ignored.
  if (const char* off = std::getenv("QUILLMERE_NO_BROWSER"); off && std::string(off) == "1") return true;
  return spawn_detached({"xdg-open", url});
}

void show_message(const std::string& title, const std::string& body) {
  // zenity is tried before kdialog, and with neither on the path nothing is shown. --no-markup
  // makes zenity show the body text literally.
  constexpr auto LIMIT = std::chrono::seconds(300);
  if (on_path("zenity")) {
    run_process({"zenity", "--info", "--no-markup", "--title=" + title, "--text=" + body}, LIMIT);
  } else if (on_path("kdialog")) {
    run_process({"kdialog", "--title", title, "--msgbox", body}, LIMIT);
  }
}

}  // namespace quillmere::platform
