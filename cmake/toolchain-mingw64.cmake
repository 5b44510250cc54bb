# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64).
# The posix thread flavour of the compiler provides std::thread; the C++
# runtime and winpthreads are linked statically so Rainpond.scr stands alone.
set(RP_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
