# The tables keyed by a file's identity, on inodes chosen to share one
# place of an unkeyed mix and on plain ones, in process (Linux).
if(NOT WIN32)
  add_executable(identity_tables_bench ${CMAKE_CURRENT_LIST_DIR}/identity_tables_bench.cpp)
  target_include_directories(identity_tables_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(identity_tables_bench PRIVATE tessarine_disk)
endif()
