# Start-up of a real window to the first paint of its page (framework_demo,
# or any program given, such as the application's test build,
# with --exit-after-first-paint), median of several starts.
if(TARGET framework_demo)
  add_executable(framework_startup_bench ${CMAKE_CURRENT_LIST_DIR}/framework_startup_bench.cpp)
  target_compile_definitions(framework_startup_bench PRIVATE
    FRAMEWORK_DEMO_PATH="$<TARGET_FILE:framework_demo>")
  add_dependencies(framework_startup_bench framework_demo)
endif()
