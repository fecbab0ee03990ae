/*
 * Lists the libraries and system files the program uses, each as a Component row with its name,
 * version, presence, reason and whether start-up needs it, and checks the C library's version.
 * Versions come from each library's runtime call or compile-time macros, while the time-zone,
 * certificate and window rows are probed on this machine each time components() runs.
 */
#include "quillmere/app/components.h"

#include <curl/curl.h>
#include <gnu/libc-version.h>
#include <sqlite3.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <poppler/cpp/poppler-version.h>
#include <pugixml.hpp>

#include "quillmere/platform/window.h"

namespace quillmere::app {
namespace {

// The oldest C library we build and test against.
constexpr int MIN_GLIBC_MAJOR = 2;
constexpr int MIN_GLIBC_MINOR = 31;

// The error_code overload makes an unreadable path count as missing instead of throwing.
bool exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string runtime_version() { return std::string("glibc ") + gnu_get_libc_version(); }

bool runtime_supported() {
  int major = 0, minor = 0;
  // A version string without two leading numbers is treated as supported.
  if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2) return true;
  // E.g. "2.36" passes, "2.30" fails and "3.0" passes on the major number alone.
  return major > MIN_GLIBC_MAJOR || (major == MIN_GLIBC_MAJOR && minor >= MIN_GLIBC_MINOR);
}

std::vector<Component> components() {
  std::vector<Component> out;
  out.push_back({"HTTP server (cpp-httplib)", QUILLMERE_HTTPLIB_VERSION, true, "", true, ""});
  out.push_back({"HTTP client (libcurl)", curl_version_info(CURLVERSION_NOW)->version, true, "", true, ""});
  out.push_back({"request models (nlohmann-json)",
                 std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_MINOR) +
                     "." + std::to_string(NLOHMANN_JSON_VERSION_PATCH),
                 true, "", true, ""});
  out.push_back({"database (SQLite)", sqlite3_libversion(), true, "", true, ""});
  out.push_back({"HTML parser (gumbo)", QUILLMERE_GUMBO_VERSION, true, "", true, ""});
  out.push_back({"PDF text extractor (poppler-cpp)", poppler::version_string(), true, "", true, ""});
  // A PUGIXML_VERSION of 1140 gives 1140/1000 = 1 and 140/10 = 14, so "1.14".
  out.push_back({"Word and slide reader (libzip + pugixml)",
                 std::string(zip_libzip_version()) + " + " + std::to_string(PUGIXML_VERSION / 1000) + "." +
                     std::to_string(PUGIXML_VERSION % 1000 / 10),
                 true, "", false, ""});
  // Either of the two common zoneinfo layouts counts as present.
  bool tz = exists("/usr/share/zoneinfo/UTC") || exists("/usr/share/zoneinfo/Etc/UTC");
  out.push_back({"time-zone database (tzdata)", "", tz, tz ? "" : "no /usr/share/zoneinfo", true,
                 "install it with: sudo apt-get install tzdata"});
  bool certs = exists("/etc/ssl/certs/ca-certificates.crt");
  out.push_back({"certificate authorities (ca-certificates)", "", certs,
                 certs ? "" : "no /etc/ssl/certs/ca-certificates.crt", false, ""});
  std::string window = platform::window_system().component_version();
  bool window_ok = window.rfind("MISSING", 0) != 0;
  Component w{"app window", window_ok ? window : "", window_ok, "", false, ""};
  // The reason is the text after the first "(" minus the last character, e.g. "MISSING (no
  // display)" gives "no display".
  if (!window_ok) w.reason = window.substr(window.find('(') + 1, window.size() - window.find('(') - 2);
  out.push_back(w);
  return out;
}

}  // namespace quillmere::app
