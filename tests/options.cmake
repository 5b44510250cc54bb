# rainpond.xml, the controls xscreensaver-settings shows for the hack: its
# form checked against the installed hacks' files, and every option a
# control can pass run through the real program (--snapshot, no display).
if(TARGET rp_linux AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME options_xml
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/options/check_xml.py
                   --exe $<TARGET_FILE:rainpond> --xml ${PROJECT_SOURCE_DIR}/rainpond.xml
                   --picture ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/jpeg_baseline.jpg)
  set_tests_properties(options_xml PROPERTIES LABELS unit TIMEOUT ${RP_UNIT_TIMEOUT})
endif()
