# The real scan of a folder tree (new_scan + spawn_scan_thread, waiting for
# on_finished); compared with other tools by bench/compare.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE tessarine_disk)
