# The administrator child from paths.json to results.json on lists of several
# shapes at 64 KiB to 4 MiB, and root's work on one path to 8 MiB: time per
# MiB and peak heap per byte (it keeps freed memory with glibc's mallopt).
if(TARGET tessarine_access AND NOT WIN32)
  add_executable(admin_child_bench ${CMAKE_CURRENT_LIST_DIR}/admin_child_bench.cpp)
  target_link_libraries(admin_child_bench PRIVATE tessarine_access)
endif()
