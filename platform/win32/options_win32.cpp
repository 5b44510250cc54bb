// Windows has no command-line conventions beyond the saver's own switches.
#include "platform/platform.h"

namespace plat {
std::vector<std::string> applyPlatformOptions(const std::vector<std::string>& args) { return args; }
std::string platformOptionsUsage() { return {}; }
}  // namespace plat
