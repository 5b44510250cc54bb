// The PATH search for a helper program.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/linux/process_linux.h"

namespace linuxplat {

// Walks the colon-separated entries of PATH in order and returns the full path of the first
// regular file called `name` that this process may execute; empty and relative entries are
// skipped, and an unset PATH or no match gives an empty string.
std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string full = dir + "/" + name;
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(full.c_str(), X_OK) == 0) {
        return full;
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace linuxplat
