# Windows test programs (MinGW presets): GoogleTest built from its sources,
# what the shared tests need on Windows, the cases left out there, and the
# helper program of the checks under Wine (scripts/stages/70-wine.sh). The
# test programs themselves are registered by rp_unit_test() and run under
# Wine through the crosscompiling emulator.

# GoogleTest's sources; Debian's googletest package puts them here.
set(RP_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest's source tree, built for the Windows test programs")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(NOT TARGET gtest)
  add_subdirectory(${RP_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

add_executable(rp_wine_host ${CMAKE_CURRENT_LIST_DIR}/rp_wine_host.cpp)
target_link_options(rp_wine_host PRIVATE -municode)
target_link_libraries(rp_wine_host PRIVATE rp_warnings)

# Shared tests use mkdtemp/setenv/unsetenv; Windows lacks them.
# GCC 12 reports -Wrestrict falsely inside std::string at -O3 (GCC bug
# 105329); the tests' string handling trips it.
target_compile_options(rp_test_support INTERFACE "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/posix_compat.h"
                                                 -Wno-restrict)

# Cases that do not apply to Windows, as a GoogleTest filter per program:
# - decoders_test: the Linux decoders' own error texts (libpng, libjpeg,
#   the BMP reader), their refusal of metafiles (Windows draws them) and
#   libjpeg's scaled decoding (WIC under Wine decodes at full size); the
#   pixels of every format are checked as on Linux.
set(RP_WINDOWS_GTEST_FILTER_decoders_test
    "-Decoders.MetafilesAreRefusedAsUnsupported:Files/BadFiles.*truncated*:Files/BadFiles.*manyscans*:Files/BadFiles.*past_end*:Files/BadFiles.*too_big*:Targets/JpegScaling.*")
