# Every library comes from Debian's packages; nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(CURL 7.85 REQUIRED)  # CURLOPT_PROTOCOLS_STR
find_package(SQLite3 3.35 REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib>=0.11)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo>=0.10)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp>=22)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml>=1.11)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1>=0.20)
find_path(DATE_TZ_INCLUDE date/tz.h REQUIRED)
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)

set(QUILLMERE_HAVE_WEBKIT OFF)
if(QUILLMERE_WITH_WEBKIT)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1>=2.36 gtk+-3.0>=3.24)
  if(WEBKIT_FOUND)
    set(QUILLMERE_HAVE_WEBKIT ON)
  else()
    message(STATUS "WebKitGTK 4.1 not found: building without the app window")
  endif()
endif()

# Headers that may appear in our own headers.
add_library(quillmere_deps_public INTERFACE)
target_link_libraries(quillmere_deps_public INTERFACE nlohmann_json::nlohmann_json Threads::Threads)

# Libraries only the .cpp files that wrap them include.
add_library(quillmere_deps_private INTERFACE)
target_include_directories(quillmere_deps_private INTERFACE ${DATE_TZ_INCLUDE})
target_compile_definitions(quillmere_deps_private INTERFACE USE_OS_TZDB=1)
target_link_libraries(quillmere_deps_private INTERFACE
  PkgConfig::HTTPLIB PkgConfig::GUMBO PkgConfig::POPPLER_CPP PkgConfig::LIBZIP
  PkgConfig::PUGIXML PkgConfig::LIBSECRET CURL::libcurl SQLite::SQLite3
  OpenSSL::SSL OpenSSL::Crypto ${DATE_TZ_LIBRARY} ${CMAKE_DL_LIBS})
if(QUILLMERE_HAVE_WEBKIT)
  target_link_libraries(quillmere_deps_private INTERFACE PkgConfig::WEBKIT)
endif()
