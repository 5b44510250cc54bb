# rainpond --record, decoded back with libwebp's animation decoder. Linux
# only: the Windows build cannot record.
if(TARGET rp_linux)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RP_WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
  rp_unit_test(record_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/record/record_test.cpp
               LIBS PkgConfig::RP_WEBPDEMUX)
endif()
