# A user-space file system of our own that reports the inode numbers it
# chooses; bench/chosen_inodes scans it (Linux, with libfuse).
if(NOT WIN32)
  pkg_check_modules(TESSARINE_FUSE IMPORTED_TARGET fuse)
  if(TESSARINE_FUSE_FOUND)
    add_executable(chosen_inode_fs ${CMAKE_CURRENT_LIST_DIR}/chosen_inode_fs.cpp)
    target_include_directories(chosen_inode_fs PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(chosen_inode_fs PRIVATE PkgConfig::TESSARINE_FUSE)
    # The walk of such a server exact in every shape the benchmark measures,
    # small. It mounts, so it runs as root with /dev/fuse (skipped elsewhere).
    add_test(NAME disk_chosen_inodes
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/chosen_inodes --build ${CMAKE_BINARY_DIR} --runs 1
      --counts 3000 --wide-counts 3000 --chain-counts 1000 ${CMAKE_CURRENT_BINARY_DIR}/chosen_inodes_mount)
    set_tests_properties(disk_chosen_inodes PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  else()
    message(STATUS "libfuse not found: bench/chosen_inode_fs is not built (scripts/setup installs it)")
  endif()
endif()
