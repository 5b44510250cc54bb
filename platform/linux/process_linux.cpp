// The process on Linux: its arguments, where its reports go, its CPU time.
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace plat {

void hardenProcess() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::ostream* reportStream() { return &std::cerr; }

std::uint64_t processCpuMicros() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  const auto micros = [](const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
  };
  return micros(use.ru_utime) + micros(use.ru_stime);
}

}  // namespace plat
