# Builds the front end into OUT_DIR: `npm ci` only when node_modules was not
# installed from the current lock file (scripts/install-deps keeps the same
# stamp), then `vite build`. Several build directories share ui/node_modules,
# so the whole step runs under one lock.
#   cmake -DUI_DIR=... -DOUT_DIR=... -DSTAMP=... -DNPM=... -DNODE=... -P build.cmake

file(LOCK ${UI_DIR}/.build.lock GUARD PROCESS TIMEOUT 600)

set(_lock_stamp ${UI_DIR}/node_modules/.quillory-lock-stamp)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files ${UI_DIR}/package-lock.json ${_lock_stamp}
  RESULT_VARIABLE _lock_changed OUTPUT_QUIET ERROR_QUIET)
if(_lock_changed)
  message(STATUS "ui: installing npm packages")
  execute_process(
    COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${UI_DIR}
    RESULT_VARIABLE _ci_result)
  if(_ci_result)
    message(FATAL_ERROR "ui: npm ci failed (${_ci_result})")
  endif()
  file(COPY_FILE ${UI_DIR}/package-lock.json ${_lock_stamp})
endif()

execute_process(
  COMMAND ${NODE} ${UI_DIR}/node_modules/vite/bin/vite.js build
          --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE _build_result)
if(_build_result)
  message(FATAL_ERROR "ui: vite build failed (${_build_result})")
endif()
file(TOUCH ${STAMP})
