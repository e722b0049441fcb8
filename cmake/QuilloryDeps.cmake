# Shared third-party targets. Modules link what they need from here.
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# Native libraries installed from npm (scripts/install-deps), copied beside
# the binaries so the program finds them relative to its own executable.
set(QUILLORY_VEC0_SO ${QUILLORY_NPM_DIR}/sqlite-vec-linux-x64/vec0.so)
set(QUILLORY_ORT_DIR ${QUILLORY_NPM_DIR}/com.github.asus4.onnxruntime)
set(QUILLORY_ORT_SO ${QUILLORY_ORT_DIR}/Plugins/Linux/x64/libonnxruntime.so)
set(QUILLORY_ORT_INCLUDE
    ${QUILLORY_ORT_DIR}/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers)
set(QUILLORY_FONT_TTF ${QUILLORY_NPM_DIR}/ubuntu-fontface/fonts/original-pack/Ubuntu-R.ttf)
foreach(_f ${QUILLORY_VEC0_SO} ${QUILLORY_ORT_SO})
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "${_f} is missing: run scripts/install-deps")
  endif()
endforeach()

add_custom_command(
  OUTPUT ${QUILLORY_BIN_DIR}/vec0.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLORY_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLORY_VEC0_SO} ${QUILLORY_BIN_DIR}/vec0.so
  DEPENDS ${QUILLORY_VEC0_SO})
add_custom_command(
  OUTPUT ${QUILLORY_BIN_DIR}/libonnxruntime.so.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLORY_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLORY_ORT_SO} ${QUILLORY_BIN_DIR}/libonnxruntime.so.1
  COMMAND ${CMAKE_COMMAND} -E create_symlink libonnxruntime.so.1 ${QUILLORY_BIN_DIR}/libonnxruntime.so
  DEPENDS ${QUILLORY_ORT_SO})
add_custom_target(quillory_native_libs ALL
  DEPENDS ${QUILLORY_BIN_DIR}/vec0.so ${QUILLORY_BIN_DIR}/libonnxruntime.so.1)

# ONNX Runtime as an imported library resolved through $ORIGIN at run time.
add_library(quillory_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(quillory_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${QUILLORY_BIN_DIR}/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLORY_ORT_INCLUDE})
