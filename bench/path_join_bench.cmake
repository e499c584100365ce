# The path helpers and the path checks of item_actions and trash_check on
# paths of 1, 2 and 4 MiB of one-byte names: time per MiB, linear or not.
if(TARGET tessarine_trash AND NOT WIN32)
  add_executable(path_join_bench ${CMAKE_CURRENT_LIST_DIR}/path_join_bench.cpp)
  target_link_libraries(path_join_bench PRIVATE tessarine_trash tessarine_api tessarine_disk)
endif()
