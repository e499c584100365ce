# The Windows cross-build (preset "windows"): the Win32 Platform, what it
# needs (src/base, the path rules of src/fs), the walk and the size tree
# (src/timed_read, src/disk; the walk's pool is the system thread pool) and
# their tests, run under wine64; the Api (src/api), the Recycle Bin rules
# (src/trash) and the administrator measurement (src/access) too. What needs
# GTK, WebKitGTK, GLib or libcurl is not built for Windows.

find_package(Threads REQUIRED)

# spdlog, fmt and nlohmann (JSON) from the host's headers, used header-only. Only these
# three folders are put on the include path (through links), never /usr/include
# itself, whose C library headers are the host's.
set(TESSARINE_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${TESSARINE_HOST_HEADERS}")
foreach(dir spdlog fmt nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${TESSARINE_HOST_HEADERS}/${dir}" SYMBOLIC)
endforeach()
add_library(tessarine_spdlog_header_only INTERFACE)
target_include_directories(tessarine_spdlog_header_only SYSTEM INTERFACE "${TESSARINE_HOST_HEADERS}")
target_compile_definitions(tessarine_spdlog_header_only INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS tessarine_spdlog_header_only)
add_library(tessarine_nlohmann_json INTERFACE)
target_include_directories(tessarine_nlohmann_json SYSTEM INTERFACE "${TESSARINE_HOST_HEADERS}")
add_library(nlohmann_json::nlohmann_json ALIAS tessarine_nlohmann_json)

# GoogleTest built from Debian's sources for this compiler.
set(TESSARINE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${TESSARINE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

# Windows 10 API; wide-character functions by default.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# Test programs run under Wine with a prefix of their own inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run;${CMAKE_BINARY_DIR}/wineprefix")

add_subdirectory(src/base)
add_subdirectory(src/fs)
add_subdirectory(src/timed_read)
add_subdirectory(src/disk)
add_subdirectory(src/api)
add_subdirectory(src/access)
add_subdirectory(src/trash)

# The scan benchmark and the bare FindFirstFileW walk it is compared with
# (bench/wine_compare runs both under Wine), into build-windows/bench/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
include(bench/scan_bench.cmake)
unset(CMAKE_RUNTIME_OUTPUT_DIRECTORY)

enable_testing()
add_subdirectory(tests/fs/windows)
add_subdirectory(tests/disk/windows)
add_subdirectory(tests/access/windows)
add_subdirectory(tests/api/windows)
add_subdirectory(tests/trash/windows)
