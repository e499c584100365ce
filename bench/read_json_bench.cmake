# The strict JSON reader on texts of several shapes at 1 to 8 MiB.
add_executable(read_json_bench ${CMAKE_CURRENT_LIST_DIR}/read_json_bench.cpp)
target_link_libraries(read_json_bench PRIVATE tessarine_framework)
