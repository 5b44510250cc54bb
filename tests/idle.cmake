# End-to-end checks of the idle watcher (rainpond --idle): one case group
# per desktop family (tests/idle_e2e/run_idle.py), each with one display
# server and its own session bus, run as an unprivileged user. Label e2e
# and idle. The stage scripts/stages/37-idle-e2e.sh runs the groups listed
# here from a copy that user can read (the checkout may lie in a folder it
# cannot enter); ctest -L idle runs them in place.
if(NOT WIN32 AND TARGET rp_wayland)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RP_WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
  pkg_get_variable(RP_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
  find_program(RP_WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(idle_gen ${CMAKE_CURRENT_BINARY_DIR}/idle_e2e)
  file(MAKE_DIRECTORY ${idle_gen})
  # The compositor's side of the protocols it serves: the idle
  # notifications, and for the scale checks (--output) the shell, the
  # outputs' logical sizes, viewports and fractional scales.
  set(idle_sources ${CMAKE_CURRENT_SOURCE_DIR}/idle_e2e/idle_compositor.cpp)
  foreach(xml staging/ext-idle-notify/ext-idle-notify-v1.xml stable/xdg-shell/xdg-shell.xml
              unstable/xdg-output/xdg-output-unstable-v1.xml stable/viewporter/viewporter.xml
              staging/fractional-scale/fractional-scale-v1.xml)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(OUTPUT ${idle_gen}/${name}-server-protocol.h
                       COMMAND ${RP_WAYLAND_SCANNER} server-header ${RP_WAYLAND_PROTOCOLS_DIR}/${xml}
                               ${idle_gen}/${name}-server-protocol.h
                       DEPENDS ${RP_WAYLAND_PROTOCOLS_DIR}/${xml} VERBATIM)
    add_custom_command(OUTPUT ${idle_gen}/${name}-server.c
                       COMMAND ${RP_WAYLAND_SCANNER} private-code ${RP_WAYLAND_PROTOCOLS_DIR}/${xml}
                               ${idle_gen}/${name}-server.c
                       DEPENDS ${RP_WAYLAND_PROTOCOLS_DIR}/${xml} VERBATIM)
    list(APPEND idle_sources ${idle_gen}/${name}-server-protocol.h ${idle_gen}/${name}-server.c)
  endforeach()
  add_executable(idle_compositor ${idle_sources})
  target_include_directories(idle_compositor PRIVATE ${idle_gen})
  pkg_check_modules(RP_XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  target_link_libraries(idle_compositor PRIVATE PkgConfig::RP_WAYLAND_SERVER PkgConfig::RP_XKBCOMMON
                                                rp_warnings)

  set(RP_IDLE_E2E ${CMAKE_CURRENT_SOURCE_DIR}/idle_e2e/run_idle.py)
  foreach(group x11 screensaver kde ext sway mutter autostart lock locker swaylock bounds
                entries)
    add_test(NAME idle_e2e.${group}
             COMMAND ${Python3_EXECUTABLE} ${RP_IDLE_E2E} --exe $<TARGET_FILE:rainpond>
                     --compositor $<TARGET_FILE:idle_compositor>
                     --keyboard $<TARGET_FILE:virtual_keyboard> ${group})
    set_tests_properties(idle_e2e.${group} PROPERTIES LABELS "e2e;idle" TIMEOUT 90)
  endforeach()
endif()
