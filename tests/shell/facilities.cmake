pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(facilities_tests
  ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_facility_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_facility_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_requests_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fs_facility_test.cpp)
target_compile_options(facilities_tests PRIVATE ${QUELTO_WARNINGS})
target_link_libraries(facilities_tests
  PRIVATE quelto_facilities quelto_config quelto_stand_in PkgConfig::HTTPLIB GTest::gtest GTest::gtest_main GTest::gmock)
gtest_discover_tests(facilities_tests DISCOVERY_TIMEOUT 60)
