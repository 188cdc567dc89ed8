/*
 * Pins how addresses are read and which of them may be contacted. The first test feeds parsed URLs
 * to the loopback rule, the second applies secureServiceAllows to starting addresses and
 * redirects, and the third checks how a Location value is joined to its base. They are table or
 * string checks that need no server.
 */
#include "api/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/http.h"

namespace vexto::api {
namespace {

TEST(Url, LoopbackIsReadAsLibcurlReadsTheHost) {
  struct Case {
    std::string url;
    bool loopbackHttp;
  };
  // The hostile rows put a loopback name where a careless text search would find it: as a prefix
  // of a longer name, as the user name before "@", or after "#" in the fragment. In each the real
  // host is another machine.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/x", true},
      {"http://127.9.8.7/", true},
      {"http://127.1/", true},  // libcurl's shorthand for 127.0.0.1
      {"http://2130706433/", true},
      {"http://LocalHost:1/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0::1]/", true},
      {"HTTP://127.0.0.1/", true},
      {"https://127.0.0.1/", false},  // loopback, but not plain http
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},  // user name, then the real host
      {"http://evil.example#@127.0.0.1/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://192.0.2.2/", false},
  };
  for (const Case& c : cases) {
    const auto parts = parseUrl(c.url);
    // ASSERT stops the test here, because the next line dereferences parts.
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(isLoopbackHttp(*parts), c.loopbackHttp) << c.url << " host " << parts->host;
  }
  // Text without a scheme is no absolute URL, even when it looks like a host name.
  EXPECT_FALSE(parseUrl("not a url"));
  EXPECT_FALSE(parseUrl("vexto.example.com"));
  EXPECT_EQ(parseUrl("https://h.example/")->port, 443);
  EXPECT_EQ(parseUrl("http://h.example/")->port, 80);
}

TEST(Url, ServiceRuleForTheStartAndEachRedirect) {
  struct Case {
    std::string start;
    std::string target;
    bool allowed;
  };
  // Rows with the same start and target stand for the first request, which the clients check by
  // passing their URL twice. The redirect rows show that https may not fall back to http, even on
  // loopback, while a loopback start may move to loopback http or to any https host.
  const std::vector<Case> cases = {
      {"https://vexto.example.com/api", "https://vexto.example.com/api", true},
      {"HTTPS://vexto.example.com/api", "HTTPS://vexto.example.com/api", true},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api", true},
      {"http://localhost:8080/api", "http://localhost:8080/api", true},
      {"http://vexto.example.com/api", "http://vexto.example.com/api", false},
      {"http://192.0.2.2:8080/api", "http://192.0.2.2:8080/api", false},
      {"ftp://vexto.example.com/api", "ftp://vexto.example.com/api", false},
      {"vexto.example.com/api", "vexto.example.com/api", false},  // libcurl would guess http
      {"https://", "https://", true},                             // malformed: fails as no response
      // Redirects.
      {"https://vexto.example.com/api", "https://cdn.example/api", true},
      {"https://vexto.example.com/api", "http://vexto.example.com/api", false},
      {"https://vexto.example.com/api", "http://127.0.0.1/api", false},
      {"http://127.0.0.1:1/api", "http://localhost:2/api", true},
      {"http://127.0.0.1:1/api", "https://vexto.example.com/api", true},
      {"http://127.0.0.1:1/api", "http://vexto.example.com/api", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(secureServiceAllows(c.start, c.target), c.allowed) << c.start << " -> " << c.target;
}

TEST(Url, RedirectTargetsResolveAgainstTheAnsweringUrl) {
  EXPECT_EQ(resolveRedirect("https://a.example/x/y?q=1", "/z"), "https://a.example/z");
  // The relative name replaces the last segment "y" and the old query, and keeps the directory
  // "/x/".
  EXPECT_EQ(resolveRedirect("https://a.example/x/y?q=1", "z?r=2"), "https://a.example/x/z?r=2");
  EXPECT_EQ(resolveRedirect("https://a.example/x", "//b.example/p"), "https://b.example/p");
  // Resolution does not judge the result: the step down to http is returned as it is, and refusing
  // it is left to secureServiceAllows.
  EXPECT_EQ(resolveRedirect("https://a.example/x", "http://b.example/p"), "http://b.example/p");
  // The raw space is accepted and encoded, as servers do send such Location values.
  EXPECT_EQ(resolveRedirect("https://a.example/x", "/a b"), "https://a.example/a%20b");
}

}  // namespace
}  // namespace vexto::api
