#pragma once
// Command lines for CreateProcessW, quoted so that the child's CommandLineToArgvW / C runtime parse gives
// back exactly the arguments given. Plain functions on wide text, usable (and testable) on any system.

#include <string>
#include <string_view>
#include <vector>

namespace vexto::platform {

// One argument: as it is when it has no blank, tab, line feed, vertical tab or double quote and is not empty;
// otherwise in double quotes, with backslashes doubled where they precede a quote or the closing quote, and
// each quote escaped.
inline std::wstring quoteWindowsArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// The program name is parsed by other rules (no backslash escapes): it is quoted whole when it holds a blank
// or a tab, and cannot itself hold a double quote, which no Windows file name has.
inline std::wstring windowsCommandLine(std::wstring_view program,
                                       const std::vector<std::wstring>& arguments) {
  std::wstring line;
  if (program.empty() || program.find_first_of(L" \t") != std::wstring_view::npos) {
    line = L"\"" + std::wstring(program) + L"\"";
  } else {
    line = std::wstring(program);
  }
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace vexto::platform
