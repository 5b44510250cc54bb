// The program's arguments, and the integer conversion used on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace plat {

// The program's arguments as UTF-8 (ParamStr / ParamCount). paramStr(0) is
// the program; paramStr(i) for i > paramCount() is empty.
void setCommandLine(std::vector<std::string> args);
int paramCount();
std::string paramStr(int i);
// StrToInt: a decimal integer (optional sign) filling the whole text, else
// ConvertError with a text naming it.
std::int32_t strToInt(const std::string& text);

}  // namespace plat
