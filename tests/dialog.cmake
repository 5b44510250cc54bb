# The settings dialog on a real display: tests/e2e/dialog_e2e.sh drives
# `rainpond /c` with xdotool and photographs it (screenshots land in
# <build>/screenshots). Needs DISPLAY; the stage 35-dialog-e2e provides one.
if(TARGET rp_gtk)
  add_test(NAME dialog_e2e
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dialog_e2e.sh $<TARGET_FILE:rainpond>
                   ${PROJECT_BINARY_DIR}/screenshots)
  set_tests_properties(dialog_e2e PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 180
                                             RUN_SERIAL TRUE)
endif()
