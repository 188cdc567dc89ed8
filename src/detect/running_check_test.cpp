/*
 * Feeds prepared process listings to the running check through a fake system, so the result does
 * not depend on what runs on the machine.
 */
#include <gtest/gtest.h>

#include "detect/detect.h"
#include "fake_platform.h"

namespace vexto::detect {
namespace {

TEST(RunningCheck, LooksForTheImageNameByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> listing;
    bool running;
  };
  // The bytes E4 B8 open a three-byte sequence, so the repair must not swallow the S that follows.
  // The row with a NUL passes its length, 8 + 1 + 4 = 13, because the literal would otherwise end
  // at the NUL.
  const Case cases[] = {
      {"a listing line",
       std::string("\r\nSketchUp.exe                 4242 Console                    1    312,004 K\r\n"),
       true},
      {"the Linux listing", std::string("SketchUp.exe   1234\n"), true},
      {"tasklist's no-match message",
       std::string("INFO: No tasks are running which match the specified criteria.\r\n"), false},
      {"another letter case", std::string("sketchup.exe                 4242 Console\r\n"), false},
      {"console code page bytes around it",
       std::string("\xD0\xC5\xCF\xA2: \xFF\xFESketchUp.exe\xB5\xC4 42\r\n"), true},
      {"a broken sequence right before", std::string("\xE4\xB8SketchUp.exe"), true},
      {"exactly the name", std::string("SketchUp.exe"), true},
      {"one byte short", std::string("SketchUp.ex"), false},
      {"empty output", std::string(), false},
      {"a NUL inside the name", std::string("SketchUp\0.exe", 13), false},
      {"no listing at all", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem fake;
    // An absent listing counts as not running.
    fake.taskListing = c.listing;
    EXPECT_EQ(isSketchUpRunning(fake), c.running);
    // Each row has its own fake, so the count shows exactly one listing per check.
    EXPECT_EQ(fake.processListings, 1);
  }
}

}  // namespace
}  // namespace vexto::detect
