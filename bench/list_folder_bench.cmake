# Entries per second of the Linux list_folder on one folder; compared with ls
# and find by bench/list_folder_compare.
add_executable(list_folder_bench ${CMAKE_CURRENT_LIST_DIR}/list_folder_bench.cpp)
target_link_libraries(list_folder_bench PRIVATE tessarine_fs nlohmann_json::nlohmann_json)
