# The strict JSON readers on texts of several shapes at 1 to 8 MiB: time and
# peak heap per byte (it keeps freed memory with glibc's mallopt).
if(TARGET tessarine_framework AND TARGET tessarine_access AND TARGET tessarine_disk AND NOT WIN32)
  add_executable(read_json_bench ${CMAKE_CURRENT_LIST_DIR}/read_json_bench.cpp)
  target_link_libraries(read_json_bench PRIVATE tessarine_framework tessarine_access tessarine_disk)
endif()
