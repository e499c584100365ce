# tessarine_embed_assets(<target> <folder>)
#
# Compiles every file of <folder> into <target> as a Brotli-compressed asset
# table (see framework/embedded_assets.h) and links the framework. The step
# runs at every build but rewrites the generated source only when a file of
# the folder was added, removed or changed, so an unchanged folder costs no
# recompilation. When <folder> is the front end's build output (ui/dist) and
# the front end exists, the front end is built first.
function(tessarine_embed_assets target folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.cpp")
  add_custom_target(${target}_embed_assets
    COMMAND tessarine_embed_assets_tool "${folder}" "${generated}"
    BYPRODUCTS "${generated}"
    COMMENT "Embedding ${folder} into ${target}"
    VERBATIM)
  if(TARGET tessarine_ui_build AND folder STREQUAL "${TESSARINE_UI_DIST}")
    add_dependencies(${target}_embed_assets tessarine_ui_build)
  endif()
  target_sources(${target} PRIVATE "${generated}")
  target_link_libraries(${target} PRIVATE tessarine_framework)
  add_dependencies(${target} ${target}_embed_assets)
endfunction()

# The front end's build (npm run build in ui/, which writes ui/dist), run when
# a file of the front end changes. Nothing depends on it but targets that embed
# ui/dist, so the native tests build without it.
set(TESSARINE_UI_DIST "${CMAKE_SOURCE_DIR}/ui/dist" CACHE INTERNAL "The front end's build output")
if(EXISTS "${CMAKE_SOURCE_DIR}/ui/package.json")
  find_program(TESSARINE_NPM npm REQUIRED)
  file(GLOB_RECURSE tessarine_ui_inputs CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/ui/src/*"
    "${CMAKE_SOURCE_DIR}/ui/locales/*"
    "${CMAKE_SOURCE_DIR}/ui/public/*")
  file(GLOB tessarine_ui_config CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/ui/index.html"
    "${CMAKE_SOURCE_DIR}/ui/package.json"
    "${CMAKE_SOURCE_DIR}/ui/package-lock.json"
    "${CMAKE_SOURCE_DIR}/ui/vite.config.*"
    "${CMAKE_SOURCE_DIR}/ui/tsconfig*.json")
  set(tessarine_ui_stamp "${CMAKE_BINARY_DIR}/ui-build.stamp")
  add_custom_command(
    OUTPUT "${tessarine_ui_stamp}"
    COMMAND "${TESSARINE_NPM}" run build
    COMMAND "${CMAKE_COMMAND}" -E touch "${tessarine_ui_stamp}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/ui"
    DEPENDS ${tessarine_ui_inputs} ${tessarine_ui_config}
    COMMENT "Building the front end (ui/dist)"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(tessarine_ui_build DEPENDS "${tessarine_ui_stamp}")
endif()
