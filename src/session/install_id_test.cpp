#include "session/install_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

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

TEST(InstallId, EveryRunGetsAFreshWellFormedId) {
  const std::string first = makeInstallId();
  std::this_thread::sleep_for(milliseconds(2));
  const std::string second = makeInstallId();
  const std::regex form("ins-[1-9a-f][0-9a-f]*");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vexto::session
