# The headless facilities that the page calls through the shell: store, http, fs.
pkg_check_modules(FACILITY_DEPS REQUIRED IMPORTED_TARGET libcurl glib-2.0)
find_package(nlohmann_json REQUIRED)

add_library(quelto_facilities STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_facility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_facility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fs_facility.cpp)
target_compile_options(quelto_facilities PRIVATE ${QUELTO_WARNINGS})
target_link_libraries(quelto_facilities
  PUBLIC quelto_common nlohmann_json::nlohmann_json PkgConfig::FACILITY_DEPS Threads::Threads)
