# rainpond --record, decoded back with libwebp's animation decoder. Linux
# only: the Windows build cannot record.
if(TARGET rp_linux)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RP_WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
  rp_unit_test(record_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/record/record_test.cpp
               LIBS PkgConfig::RP_WEBPDEMUX)
endif()

# --record and --snapshot stopped by a signal that ends a program: killed by it,
# nothing left behind. Runs the real program.
if(TARGET rp_linux AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME offscreen_stopped_by_signal
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/record/stopped_by_signal.py
                   --exe $<TARGET_FILE:rainpond>)
  set_tests_properties(offscreen_stopped_by_signal PROPERTIES LABELS unit TIMEOUT ${RP_UNIT_TIMEOUT})
  # The output folder moved away and replaced by a link while the run draws.
  add_test(NAME offscreen_folder_replaced
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/record/folder_replaced.py
                   --exe $<TARGET_FILE:rainpond>)
  set_tests_properties(offscreen_folder_replaced PROPERTIES LABELS unit TIMEOUT ${RP_UNIT_TIMEOUT})
endif()
