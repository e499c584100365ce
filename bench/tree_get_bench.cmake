# The tree query the front end polls (snapshot + JSON text) on a scanned tree.
add_executable(tree_get_bench ${CMAKE_CURRENT_LIST_DIR}/tree_get_bench.cpp)
target_link_libraries(tree_get_bench PRIVATE tessarine_api)
