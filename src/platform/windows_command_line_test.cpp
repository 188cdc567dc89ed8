/*
 * Holds the quoting of Windows arguments to a table of pairs, and the joining of a whole command
 * line to fixed strings. On Windows the same table also goes through CommandLineToArgvW, so a row
 * must both match its expected text and survive real parsing.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#endif

namespace vexto::platform {
namespace {

struct Case {
  const wchar_t* argument;
  const wchar_t* quoted;
};
// Backslashes are doubled only where a quote follows. `C:\my dir\` ends in two because the closing
// quote comes next, while the two inside `a\\b c` stay two. In `a\"b` the one backslash becomes
// two, and a third escapes the quote.
const Case CASES[] = {
    {L"/FI", L"/FI"},
    {L"IMAGENAME eq SketchUp.exe", L"\"IMAGENAME eq SketchUp.exe\""},
    {L"", L"\"\""},
    {L"C:\\dir\\", L"C:\\dir\\"},
    {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},
    {L"a\\\\b c", L"\"a\\\\b c\""},
    {L"tab\there", L"\"tab\there\""},
    {L"line\nfeed", L"\"line\nfeed\""},
    {L"\\\\server\\share", L"\\\\server\\share"},
    {L"/select,C:\\用户\\插件", L"/select,C:\\用户\\插件"},
    {L"\"", L"\"\\\"\""},
};

TEST(WindowsCommandLine, QuotesEachArgument) {
  for (const Case& c : CASES) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted)
        << static_cast<int>(std::wstring(c.argument).size());
  }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedOnlyForBlanks) {
  EXPECT_EQ(windowsCommandLine(L"C:\\windows\\system32\\tasklist.exe",
                               {L"/FI", L"IMAGENAME eq SketchUp.exe", L"/NH"}),
            L"C:\\windows\\system32\\tasklist.exe /FI \"IMAGENAME eq SketchUp.exe\" /NH");
  EXPECT_EQ(windowsCommandLine(L"C:\\Program Files\\x.exe", {}), L"\"C:\\Program Files\\x.exe\"");
}

#ifdef _WIN32
// The system's own parser gives every argument back unchanged.
TEST(WindowsCommandLine, RoundTripsThroughCommandLineToArgvW) {
  std::vector<std::wstring> arguments;
  for (const Case& c : CASES) arguments.emplace_back(c.argument);
  const std::wstring line = windowsCommandLine(L"C:\\Program Files\\prog.exe", arguments);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  // One more than the arguments, for the program name. Stopping here on a mismatch keeps argv[i +
  // 1] below within the array.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_STREQ(argv[0], L"C:\\Program Files\\prog.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(argv[i + 1], arguments[i]);
  LocalFree(argv);
}
#endif

}  // namespace
}  // namespace vexto::platform
