# End-to-end checks of the desktop copy through the desktop portal
# (tests/portal_e2e/run_portal.py): a stand-in portal and permission store
# on a private session bus, with the saver and the settings dialog on
# headless mutter, which offers no screen copy. The stage
# scripts/stages/33-wayland-e2e.sh runs them. Label e2e and portal. (The
# groups gnome and kde, against the real portal, are run by hand.)
if(NOT WIN32 AND TARGET rp_wayland)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  foreach(group saver dialog)
    add_test(NAME portal_e2e.${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/portal_e2e/run_portal.py
                     --exe $<TARGET_FILE:rainpond> ${group})
    set_tests_properties(portal_e2e.${group} PROPERTIES LABELS "e2e;portal" TIMEOUT 120)
  endforeach()
endif()
