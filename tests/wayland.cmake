# End-to-end checks on headless sway: tests/wayland_e2e/run_e2e.py drives
# the real program with our virtual keyboard and pointer, and reads the
# screen with grim. The stage scripts/stages/33-wayland-e2e.sh starts sway
# as an unprivileged user and runs the cases there. Label e2e and wayland.
if(NOT WIN32 AND TARGET rp_wayland)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_executable(virtual_pointer ${CMAKE_CURRENT_SOURCE_DIR}/wayland_e2e/virtual_pointer.cpp)
  target_link_libraries(virtual_pointer PRIVATE rp_wayland_protocols rp_warnings)
  target_include_directories(virtual_pointer PRIVATE ${PROJECT_SOURCE_DIR})
  add_executable(virtual_keyboard ${CMAKE_CURRENT_SOURCE_DIR}/wayland_e2e/virtual_keyboard.cpp)
  target_link_libraries(virtual_keyboard PRIVATE rp_wayland_protocols rp_warnings)
  target_include_directories(virtual_keyboard PRIVATE ${PROJECT_SOURCE_DIR})

  # The window-system core's tests again, on the Wayland backend (the case
  # window_core_rules runs them on its compositor).
  add_executable(ws_core_wayland_test ${CMAKE_CURRENT_SOURCE_DIR}/ws_core_test.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/wayland_e2e/core_wayland_main.cpp)
  target_link_libraries(ws_core_wayland_test PRIVATE rp_platform rp_wayland GTest::gtest
                                                     rp_warnings)

  set(RP_WAYLAND_E2E ${CMAKE_CURRENT_SOURCE_DIR}/wayland_e2e/run_e2e.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RP_WAYLAND_E2E})
  file(STRINGS ${RP_WAYLAND_E2E} RP_WAYLAND_CASES REGEX "^def case_[a-z0-9_]+\\(")
  foreach(line IN LISTS RP_WAYLAND_CASES)
    string(REGEX REPLACE "^def case_([a-z0-9_]+)\\(.*" "\\1" case "${line}")
    add_test(NAME wayland_e2e.${case}
             COMMAND ${Python3_EXECUTABLE} ${RP_WAYLAND_E2E} --exe $<TARGET_FILE:rainpond>
                     --pointer $<TARGET_FILE:virtual_pointer>
                     --keyboard $<TARGET_FILE:virtual_keyboard>
                     --core-test $<TARGET_FILE:ws_core_wayland_test>
                     --test-compositor $<TARGET_FILE:idle_compositor>
                     --out ${PROJECT_BINARY_DIR}/wayland-screens ${case})
    # Each case has a compositor of its own: they run side by side.
    set_tests_properties(wayland_e2e.${case} PROPERTIES LABELS "e2e;wayland" TIMEOUT 60)
  endforeach()
endif()
