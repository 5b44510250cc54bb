# End-to-end checks on an X server: tests/x11_e2e/run_e2e.py drives the real
# program with xdotool; x11_probe makes test windows and reads the screen.
# ws_core_x11_test runs the window-system core's tests on X11.
# Label e2e (kept out of the unit stages) and x11 (run by the X11 stage).
if(NOT WIN32 AND TARGET rp_x11)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  find_package(X11 REQUIRED)
  add_executable(x11_probe ${CMAKE_CURRENT_SOURCE_DIR}/x11_e2e/x11_probe.cpp)
  target_link_libraries(x11_probe PRIVATE rp_platform rp_backends X11::X11 rp_warnings)

  # The window-system core's tests again, on the X11 backend.
  add_executable(ws_core_x11_test ${CMAKE_CURRENT_SOURCE_DIR}/ws_core_test.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/x11_e2e/core_x11_main.cpp)
  target_link_libraries(ws_core_x11_test PRIVATE rp_platform rp_backends GTest::gtest
                                                 rp_warnings)
  add_test(NAME ws_core_x11 COMMAND ws_core_x11_test)
  set_tests_properties(ws_core_x11 PROPERTIES LABELS "e2e;x11" TIMEOUT 120
                       RESOURCE_LOCK rainpond_x11_display)

  set(RP_X11_E2E ${CMAKE_CURRENT_SOURCE_DIR}/x11_e2e/run_e2e.py)
  # One test per case_* function; a new case re-runs the configuration.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RP_X11_E2E})
  file(STRINGS ${RP_X11_E2E} RP_X11_CASES REGEX "^def case_[a-z0-9_]+\\(")
  foreach(line IN LISTS RP_X11_CASES)
    string(REGEX REPLACE "^def case_([a-z0-9_]+)\\(.*" "\\1" case "${line}")
    add_test(NAME x11_e2e.${case}
             COMMAND ${Python3_EXECUTABLE} ${RP_X11_E2E} --exe $<TARGET_FILE:rainpond>
                     --probe $<TARGET_FILE:x11_probe>
                     --out ${PROJECT_BINARY_DIR}/e2e-screens ${case})
    # One display, one full-screen saver at a time.
    set_tests_properties(x11_e2e.${case} PROPERTIES LABELS "e2e;x11" TIMEOUT 180
                         RESOURCE_LOCK rainpond_x11_display)
  endforeach()
endif()
