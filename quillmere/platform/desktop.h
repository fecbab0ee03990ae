#pragma once
// The desktop around the program: the system browser and message dialogs.
#include <string>

namespace quillmere::platform {

// Opens `url` in the student's browser; false when nothing could open it.
// QUILLMERE_NO_BROWSER=1 (tests) turns this into a no-op that reports success.
bool open_in_browser(const std::string& url);

// A native message box with one OK button; every failure is ignored.
void show_message(const std::string& title, const std::string& body);

}  // namespace quillmere::platform
