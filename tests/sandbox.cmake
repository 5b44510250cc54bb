# The pictures' sandbox from outside: hostile files, each the only picture of
# an off-screen run, refused with their reasons while no process of the run
# (the saver or its decoding child) grows past 600 MB.
if(TARGET rp_linux AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # The address sanitizer's allocator ends a child whose allocation fails.
  set(rp_may_crash "")
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
    set(rp_may_crash --over-limit-may-crash)
  endif()
  add_test(NAME sandbox_hostile_pictures
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sandbox/hostile_snapshot.py
                   --exe $<TARGET_FILE:rainpond> --fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures
                   ${rp_may_crash})
  set_tests_properties(sandbox_hostile_pictures PROPERTIES LABELS unit TIMEOUT 300)
endif()
