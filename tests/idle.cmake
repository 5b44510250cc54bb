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
  set(idle_xml ${RP_WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml)
  set(idle_gen ${CMAKE_CURRENT_BINARY_DIR}/idle_e2e)
  file(MAKE_DIRECTORY ${idle_gen})
  add_custom_command(OUTPUT ${idle_gen}/ext-idle-notify-v1-server-protocol.h
                     COMMAND ${RP_WAYLAND_SCANNER} server-header ${idle_xml}
                             ${idle_gen}/ext-idle-notify-v1-server-protocol.h
                     DEPENDS ${idle_xml} VERBATIM)
  add_custom_command(OUTPUT ${idle_gen}/ext-idle-notify-v1-server.c
                     COMMAND ${RP_WAYLAND_SCANNER} private-code ${idle_xml}
                             ${idle_gen}/ext-idle-notify-v1-server.c
                     DEPENDS ${idle_xml} VERBATIM)
  add_executable(idle_compositor ${CMAKE_CURRENT_SOURCE_DIR}/idle_e2e/idle_compositor.cpp
                                 ${idle_gen}/ext-idle-notify-v1-server-protocol.h
                                 ${idle_gen}/ext-idle-notify-v1-server.c)
  target_include_directories(idle_compositor PRIVATE ${idle_gen})
  target_link_libraries(idle_compositor PRIVATE PkgConfig::RP_WAYLAND_SERVER rp_warnings)

  set(RP_IDLE_E2E ${CMAKE_CURRENT_SOURCE_DIR}/idle_e2e/run_idle.py)
  foreach(group x11 screensaver ext sway mutter autostart)
    add_test(NAME idle_e2e.${group}
             COMMAND ${Python3_EXECUTABLE} ${RP_IDLE_E2E} --exe $<TARGET_FILE:rainpond>
                     --compositor $<TARGET_FILE:idle_compositor> ${group})
    set_tests_properties(idle_e2e.${group} PROPERTIES LABELS "e2e;idle" TIMEOUT 90)
  endforeach()
endif()
