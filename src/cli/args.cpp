// The console program's argument parsing, apart from the commands so that it can be exercised on its own.
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace vexto::cli {

// The last occurrence wins: after `--to a --to b` this gives "b", while all() gives both in order.
std::optional<std::string> ParsedArgs::value(std::string_view option) const {
  const auto it = values.find(option);
  // back() on an empty vector is undefined, hence the second test.
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

const std::vector<std::string>& ParsedArgs::all(std::string_view option) const {
  // Static, so the reference returned for an absent option stays valid after the call.
  static const std::vector<std::string> none;
  const auto it = values.find(option);
  return it == values.end() ? none : it->second;
}

// Stops at the first argument it refuses. Names must match whole, so `--to=x` is unknown even
// where `--to` is accepted.
Result<ParsedArgs> parseArgs(const Args& args, std::initializer_list<std::string_view> valueOptions,
                             std::initializer_list<std::string_view> flagOptions, std::size_t maxPositional) {
  const auto contains = [](std::initializer_list<std::string_view> list, std::string_view name) {
    for (std::string_view item : list)
      if (item == name) return true;
    return false;
  };
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an empty argument counts as positional.
    if (arg.size() > 1 && arg[0] == '-') {
      if (contains(flagOptions, arg)) {
        parsed.flags.insert(arg);
      } else if (contains(valueOptions, arg)) {
        if (i + 1 >= args.size()) return Error{"选项 " + arg + " 缺少参数"};
        // Takes the next argument unexamined, even one starting with '-', and steps past it.
        parsed.values[arg].push_back(args[++i]);
      } else {
        return Error{"未知选项：" + arg};
      }
    } else {
      // Tested before the push, so a limit of 0 refuses the first positional.
      if (parsed.positional.size() >= maxPositional) return Error{"多余的参数：" + arg};
      parsed.positional.push_back(arg);
    }
  }
  return parsed;
}

}  // namespace vexto::cli
