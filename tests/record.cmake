# rainpond --record, decoded back with libwebp's animation decoder. Linux
# only: the Windows build cannot record.
if(TARGET rp_linux)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RP_WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
  get_property(RP_PLATFORM_LIBS GLOBAL PROPERTY RAINPOND_PLATFORM_LIBS)
  add_executable(record_test ${CMAKE_CURRENT_SOURCE_DIR}/record/record_test.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp)
  target_link_libraries(record_test PRIVATE rp_saver rp_effect rp_settings rp_platform
                        ${RP_PLATFORM_LIBS} PkgConfig::RP_WEBPDEMUX GTest::gtest GTest::gmock
                        rp_warnings)
  gtest_discover_tests(record_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()
