# The walk's last look against the depth of a chain whose every folder
# changes as the walk ends (Linux).
if(NOT WIN32)
  add_executable(last_look_depth_bench ${CMAKE_CURRENT_LIST_DIR}/last_look_depth_bench.cpp)
  target_link_libraries(last_look_depth_bench PRIVATE tessarine_disk)
endif()
