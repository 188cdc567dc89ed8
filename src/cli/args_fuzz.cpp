// libFuzzer target: any bytes as a console command line, split at NULs, taken as main's arguments (bytes) or,
// when the first byte is odd, as wmain's (wide characters), and parsed with each command's options. The
// arguments arrive as UTF-8, and a parse either accounts for every argument or names the one it refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

using vexto::cli::Args;

void require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Command {
  std::initializer_list<std::string_view> valueOptions;
  std::initializer_list<std::string_view> flagOptions;
  std::size_t maxPositional;
};

// The options of detect/query, install, install-file, check and uninstall.
const Command COMMANDS[] = {
    {{}, {"--json"}, 0},
    {{"--to"}, {"--no-detected", "--json"}, 0},
    {{"--plugins-dir", "--previous"}, {"--json"}, 1},
    {{"--plugins-dir"}, {"--json"}, 1},
    {{"--from"}, {"--no-detected", "--json"}, 0},
};

bool contains(std::initializer_list<std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<std::string> arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  if ((data[0] & 1) == 0) {
    std::vector<char*> argv;
    for (std::string& piece : pieces) argv.push_back(piece.data());
    return vexto::platform::argumentsAsUtf8(static_cast<int>(argv.size()), argv.data());
  }
  // Wide characters from the bytes, whatever values they make (lone surrogates, beyond U+10FFFF).
  std::vector<std::wstring> wide;
  for (const std::string& piece : pieces) {
    std::wstring text;
    for (std::size_t i = 0; i + sizeof(wchar_t) <= piece.size(); i += sizeof(wchar_t)) {
      wchar_t c = 0;
      std::memcpy(&c, piece.data() + i, sizeof c);
      if (c != 0) text += c;
    }
    wide.push_back(std::move(text));
  }
  std::vector<wchar_t*> argv;
  for (std::wstring& text : wide) argv.push_back(text.data());
  const std::vector<std::string> args =
      vexto::platform::argumentsAsUtf8(static_cast<int>(argv.size()), argv.data());
  for (const std::string& arg : args)
    require(vexto::text::isValidUtf8(arg), "wide argument not as UTF-8", arg);
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Args args = arguments(data, size);
  for (const Command& command : COMMANDS) {
    const auto parsed =
        vexto::cli::parseArgs(args, command.valueOptions, command.flagOptions, command.maxPositional);
    if (!parsed) {
      const std::string& message = parsed.error();
      bool named = false;
      for (const std::string& arg : args)
        named = named || message == "未知选项：" + arg || message == "多余的参数：" + arg ||
                message == "选项 " + arg + " 缺少参数";
      require(named, "usage message names no argument", message);
      continue;
    }
    // Every argument is a positional, a flag, or an option or its value, in order.
    std::size_t positional = 0, flags = 0, values = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (contains(command.valueOptions, args[i])) {
        const auto& given = parsed->all(args[i]);
        require(std::count(given.begin(), given.end(), args[i + 1]) > 0, "option value lost", args[i + 1]);
        ++values;
        ++i;
      } else if (contains(command.flagOptions, args[i])) {
        require(parsed->has(args[i]), "flag lost", args[i]);
        ++flags;
      } else {
        require(positional < parsed->positional.size() && parsed->positional[positional] == args[i],
                "positional lost", args[i]);
        ++positional;
      }
    }
    require(positional == parsed->positional.size() && positional <= command.maxPositional,
            "positional count");
    std::size_t parsedValues = 0;
    for (const auto& [option, given] : parsed->values) {
      require(contains(command.valueOptions, option), "unknown option kept", option);
      parsedValues += given.size();
      require(parsed->value(option) == given.back(), "last value is not the one used", option);
    }
    require(parsedValues == values && parsed->flags.size() <= flags, "arguments added");
  }
  return 0;
}
