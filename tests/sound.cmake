# The real sound device: a probe program that plays through OpenAL Soft and
# exits, run by sound_openal_test with OpenAL's wave-file output (or with no
# usable output) so that what was mixed can be checked. Linux only.
if(TARGET rp_openal)
  add_executable(sound_probe ${CMAKE_CURRENT_SOURCE_DIR}/openal/sound_probe.cpp)
  target_link_libraries(sound_probe PRIVATE rp_openal rp_assets rp_platform rp_warnings)

  add_executable(sound_openal_test ${CMAKE_CURRENT_SOURCE_DIR}/openal/sound_openal_test.cpp)
  target_link_libraries(sound_openal_test PRIVATE rp_test_support)
  target_compile_definitions(sound_openal_test PRIVATE RP_SOUND_PROBE="$<TARGET_FILE:sound_probe>")
  add_dependencies(sound_openal_test sound_probe)
  gtest_discover_tests(sound_openal_test DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT ${RP_UNIT_TIMEOUT})
endif()

# The saver's sounds end to end on an X display (label e2e, run by the
# stage 45-sound, which starts an Xvfb): tests/e2e/sound_e2e.py.
if(TARGET rp_openal AND TARGET rp_x11)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  foreach(case defaults switched_off no_device)
    add_test(NAME sound_e2e.${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sound_e2e.py
                     --exe $<TARGET_FILE:rainpond> ${case})
    set_tests_properties(sound_e2e.${case} PROPERTIES LABELS "e2e;sound" TIMEOUT 90
                         SKIP_RETURN_CODE 77 RESOURCE_LOCK rainpond_x11_display)
  endforeach()
endif()
