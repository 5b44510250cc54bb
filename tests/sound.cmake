# The real sound device: a probe program that plays through OpenAL Soft and
# exits, run by sound_openal_test with OpenAL's wave-file output (or with no
# usable output) so that what was mixed can be checked. Linux only.
if(TARGET rp_openal)
  add_executable(sound_probe ${CMAKE_CURRENT_SOURCE_DIR}/openal/sound_probe.cpp)
  target_link_libraries(sound_probe PRIVATE rp_openal rp_assets rp_platform rp_warnings)

  add_executable(sound_openal_test ${CMAKE_CURRENT_SOURCE_DIR}/openal/sound_openal_test.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp)
  target_link_libraries(sound_openal_test PRIVATE GTest::gtest GTest::gmock rp_warnings)
  target_compile_definitions(sound_openal_test PRIVATE
                             RP_SOUND_PROBE="$<TARGET_FILE:sound_probe>"
                             RP_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(sound_openal_test sound_probe)
  gtest_discover_tests(sound_openal_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;sound")
endif()
