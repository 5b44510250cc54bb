# Windows test programs (MinGW presets): GoogleTest built from its sources
# (Debian's googletest package), each test program registered whole and run
# under Wine through the crosscompiling emulator, plus the helper program of
# the checks under Wine (scripts/stages/70-wine.sh).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(NOT TARGET gtest)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

add_executable(rp_wine_host ${CMAKE_CURRENT_LIST_DIR}/rp_wine_host.cpp)
target_link_options(rp_wine_host PRIVATE -municode)
target_link_libraries(rp_wine_host PRIVATE rp_warnings)

# True when a test source uses a Linux-only part of the platform.
function(rp_linux_only_test src out)
  file(STRINGS ${src} hits REGEX "#include \"platform/(linux|x11|wayland|gtk|openal)/")
  if(hits)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Shared tests use mkdtemp/setenv/unsetenv; Windows lacks them.
add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/posix_compat.h)
# GCC 12 reports -Wrestrict falsely inside std::string at -O3 (GCC bug
# 105329); the tests' string handling trips it.
add_compile_options(-Wno-restrict)

# After tests/CMakeLists.txt has registered the programs: a time limit for
# each, and the cases that do not apply to Windows left out:
# - decoders_test: the Linux decoders' own error texts (libpng, libjpeg,
#   the BMP reader),
#   their refusal of metafiles (Windows draws them) and libjpeg's scaled
#   decoding (WIC under Wine decodes at full size); the pixels of every
#   format are checked as on Linux.
function(rp_windows_test_filters)
  set(filters
    "decoders_test=-Decoders.MetafilesAreRefusedAsUnsupported:Files/BadFiles.*truncated*:Files/BadFiles.*manyscans*:Files/BadFiles.*past_end*:Files/BadFiles.*too_big*:Targets/JpegScaling.*")
  get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  foreach(t IN LISTS tests)
    set_tests_properties(${t} PROPERTIES TIMEOUT 120)
    foreach(f IN LISTS filters)
      string(REPLACE "=" ";" parts "${f}")
      list(GET parts 0 name)
      list(GET parts 1 filter)
      if(t STREQUAL name)
        set_tests_properties(${t} PROPERTIES ENVIRONMENT "GTEST_FILTER=${filter}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER CALL rp_windows_test_filters)
