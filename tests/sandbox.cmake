# The pictures' sandbox from outside: hostile files, each the only picture of
# an off-screen run, refused with their reasons while no process of the run
# (the saver or its decoding child) grows past 600 MB.
if(TARGET rp_linux AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME sandbox_hostile_pictures
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sandbox/hostile_snapshot.py
                   --exe $<TARGET_FILE:rainpond> --fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
  set_tests_properties(sandbox_hostile_pictures PROPERTIES LABELS unit TIMEOUT 300)
endif()
