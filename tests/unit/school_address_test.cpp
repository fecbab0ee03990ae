// The school's base address and the same-school test every adapter shares.
#include "quillmere/sources/school_address.h"

#include <gtest/gtest.h>

namespace quillmere::sources {
namespace {

TEST(SchoolAddress, BaseAddressIsCleanedAndPlainHttpRefused) {
  // The text names the label passed as school_address's second argument.
  const std::string needs_https =
      "Your Brightspace address must start with https:// - change it in Settings (the token is never sent over "
      "plain http).";
  struct Case {
    const char* name;
    const char* entered;
    std::string base;
    std::string refusal;
  } cases[] = {
      {"bare host gets https", "learn.school.edu", "https://learn.school.edu", ""},
      {"blanks trimmed", "  https://learn.school.edu \t", "https://learn.school.edu", ""},
      {"trailing slash removed", "https://learn.school.edu/", "https://learn.school.edu", ""},
      {"path kept", "https://school.edu/d2l/", "https://school.edu/d2l", ""},
      {"bare host with port", "learn.school.edu:8443", "https://learn.school.edu:8443", ""},
      {"scheme in capitals kept", "HTTPS://Learn.School.edu", "HTTPS://Learn.School.edu", ""},
      {"nothing entered", "   ", "", ""},
      {"plain http refused", "http://learn.school.edu", "http://learn.school.edu", needs_https},
      {"plain http in capitals refused", "HTTP://learn.school.edu/", "HTTP://learn.school.edu", needs_https},
      {"loopback by number", "http://127.0.0.1:8080/", "http://127.0.0.1:8080", ""},
      {"loopback by name", "http://localhost:9", "http://localhost:9", ""},
      {"IPv6 loopback", "http://[::1]:9", "http://[::1]:9", ""},
      {"a name that starts like loopback", "http://127.0.0.1.evil.example", "http://127.0.0.1.evil.example",
       needs_https},
      {"a name that starts with 127", "http://127.school.edu", "http://127.school.edu", needs_https},
      {"private network is not loopback", "http://10.0.0.5", "http://10.0.0.5", needs_https},
      {"another scheme", "ftp://learn.school.edu", "ftp://learn.school.edu",
       "The Brightspace address \"ftp://learn.school.edu\" is not a web address - check it in Settings."},
  };
  for (const auto& c : cases) {
    SchoolAddress got = school_address(c.entered, "Brightspace");
    EXPECT_EQ(got.base, c.base) << c.name;
    EXPECT_EQ(got.refusal, c.refusal) << c.name;
    EXPECT_EQ(got.origin.has_value(), !c.base.empty() && c.refusal.find("not a web address") == std::string::npos)
        << c.name;
  }
}

// same_school parses the URL and compares scheme, host and port. Host case is ignored and 443
// equals no port under https. A school host found only in user-info, the path or the query does
// not match, and sub-domains and parent domains differ.
TEST(SchoolAddress, SameSchoolIsAParsedComparison) {
  struct Case {
    const char* name;
    const char* school;
    const char* url;
    bool same;
  } cases[] = {
      {"own page", "https://learn.school.edu", "https://learn.school.edu/courses/1", true},
      {"host in other case", "https://learn.school.edu", "https://LEARN.School.EDU/x", true},
      {"default port written out", "https://learn.school.edu", "https://learn.school.edu:443/x", true},
      {"look-alike host ending", "https://learn.school.edu", "https://learn.school.edu.evil.example/courses/1", false},
      {"school as user-info", "https://learn.school.edu", "https://learn.school.edu@evil.example/courses/1", false},
      {"school in the query", "https://learn.school.edu", "https://evil.example/?u=learn.school.edu", false},
      {"school in the path", "https://learn.school.edu", "https://evil.example/learn.school.edu/x", false},
      {"sub-domain", "https://learn.school.edu", "https://files.learn.school.edu/x", false},
      {"parent domain", "https://learn.school.edu", "https://school.edu/x", false},
      {"other port", "https://learn.school.edu", "https://learn.school.edu:8443/x", false},
      {"plain http on the same host", "https://learn.school.edu", "http://learn.school.edu/x", false},
      {"scheme-relative", "https://learn.school.edu", "//learn.school.edu/x", false},
      {"relative path", "https://learn.school.edu", "/courses/1", false},
      {"not a web address", "https://learn.school.edu", "javascript:alert(1)", false},
      {"IPv6 literal", "https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443/x", true},
      {"IPv6 literal in capitals", "https://[2001:db8::1]:8443", "https://[2001:DB8::1]:8443/x", true},
      {"other IPv6 literal", "https://[2001:db8::1]:8443", "https://[2001:db8::2]:8443/x", false},
      {"IPv6 literal on another port", "https://[2001:db8::1]:8443", "https://[2001:db8::1]/x", false},
      {"loopback school, other port", "http://127.0.0.1:8080", "http://127.0.0.1:8081/x", false},
  };
  for (const auto& c : cases) {
    // Every school string must parse to an origin; ASSERT stops the test at the first one that
    // does not.
    auto school = platform::url_origin(c.school);
    ASSERT_TRUE(school) << c.name;
    EXPECT_EQ(same_school(school, c.url), c.same) << c.name;
  }
  // With no school origin, no URL counts as the school's.
  EXPECT_FALSE(same_school(std::nullopt, "https://learn.school.edu/x")) << "no school, nothing is the school's";
}

}  // namespace
}  // namespace quillmere::sources
