#include "session/install_id.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_platform.h"

namespace vexto::session {
namespace {

using namespace std::chrono;

TEST(InstallId, IsNanosecondsSince1970InLowerCaseHex) {
  struct Case {
    system_clock::time_point at;
    std::string id;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "ins-0"},
      {system_clock::time_point{} - hours(24), "ins-0"},  // a clock set before 1970
      {system_clock::time_point{
           duration_cast<system_clock::duration>(nanoseconds(1'700'000'000'000'000'000))},
       "ins-17979cfe362a0000"},
      {system_clock::time_point{duration_cast<system_clock::duration>(microseconds(1))}, "ins-3e8"},
  };
  for (const auto& c : cases) EXPECT_EQ(installIdAt(c.at), c.id);
}

// The id comes from the platform's clock: a later run, even a microsecond later, gets another one.
TEST(InstallId, EveryRunGetsAFreshWellFormedId) {
  testing::FakeThreads platform;
  platform.clock = system_clock::time_point{} + duration_cast<system_clock::duration>(hours(24 * 365 * 56));
  const std::string first = makeInstallId(platform);
  *platform.clock += duration_cast<system_clock::duration>(microseconds(1));
  const std::string second = makeInstallId(platform);
  const std::regex form("ins-[1-9a-f][0-9a-f]*");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(second, installIdAt(*platform.clock));
  // The real clock gives a well-formed id too.
  const std::string now = makeInstallId(platform::systemPlatform());
  EXPECT_TRUE(std::regex_match(now, form)) << now;
}

}  // namespace
}  // namespace vexto::session
