# The tables keyed by names from outside, on names that share one std::hash
# value and on plain ones: time per name from 2k to 32k names, and with
# --graft the end-to-end graft of 64k such folders through the program's
# measuring mode.
if(TARGET tessarine_access AND TARGET tessarine_framework AND NOT WIN32)
  add_executable(colliding_names_bench ${CMAKE_CURRENT_LIST_DIR}/colliding_names_bench.cpp)
  target_include_directories(colliding_names_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(colliding_names_bench PRIVATE tessarine_access tessarine_framework tessarine_disk)
  if(TARGET tessarine)
    target_compile_definitions(colliding_names_bench PRIVATE TESSARINE_PROGRAM="$<TARGET_FILE:tessarine>")
    add_dependencies(colliding_names_bench tessarine)
  endif()
endif()
