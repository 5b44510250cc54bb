#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/process.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  // The test program stands in for the program as its own helper: a test
  // that decodes through the platform's child starts this program again.
  if (const auto code = plat::runHelperMode(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // As in the program: a worker a test left decoding may still be running,
  // and the static destructors would pull its decoders away under it.
  if (plat::Thread::abandoned() > 0) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
