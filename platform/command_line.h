// The program's arguments, and the integer conversion used on them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace plat {

// The program's arguments as UTF-8 (ParamStr / ParamCount), as main read
// them once and hands them to whoever needs them. paramStr(0) is the
// program; paramStr(i) for i > paramCount() is empty.
class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}
  int paramCount() const;
  std::string paramStr(int i) const;

 private:
  std::vector<std::string> args_;
};

// StrToInt: a decimal integer (optional sign) filling the whole text, else
// ConvertError with a text naming it.
std::int32_t strToInt(const std::string& text);

}  // namespace plat
