# tree_get as the page sees it: through the framework on the headless
# backend, beside the native reply time and the old parse-and-rewrite road.
add_executable(tree_invoke_bench ${CMAKE_CURRENT_LIST_DIR}/tree_invoke_bench.cpp)
target_link_libraries(tree_invoke_bench PRIVATE tessarine_lib tessarine_framework_headless)
