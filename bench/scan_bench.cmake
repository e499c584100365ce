# The real scan of a folder tree (new_scan + spawn_scan_thread, waiting for
# on_finished); compared with other tools by bench/compare.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE tessarine_access tessarine_disk)
if(WIN32)
  target_link_libraries(scan_bench PRIVATE psapi)
  # The bare walk that scan_bench is compared with on Windows.
  add_executable(find_first_file_walk ${CMAKE_CURRENT_LIST_DIR}/find_first_file_walk.cpp)
  target_link_libraries(find_first_file_walk PRIVATE shell32)
endif()
