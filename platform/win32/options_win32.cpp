// Windows has no command-line conventions beyond the saver's own switches.
#include "platform/startup.h"

namespace plat {
PlatformOptions applyPlatformOptions(const std::vector<std::string>& args) {
  PlatformOptions options;
  options.frameArgs = args;
  return options;
}
std::string platformOptionsUsage() { return {}; }
std::optional<int> runPlatformMode(const std::vector<std::string>&,
                                   const std::vector<std::string>&) {
  return std::nullopt;
}
}  // namespace plat
