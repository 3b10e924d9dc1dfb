# Script mode, run when the bundle is laid out: copies the ARM64 executable into
# the bundle when one is named (and removes an earlier copy when none is), and
# writes manifest.linux.json naming each Linux executable by its target triple.
#   -DBUNDLE_DIR= -DTEMPLATE= -DVX_CODE_PATH= -DARM64_EXECUTABLE= -DARM64_CODE_PATH= [-DARM64_STRIP=]
set(VX_CODE_PATHS "    \"x86_64-unknown-linux-gnu\": \"${VX_CODE_PATH}\"")
set(arm64_target ${BUNDLE_DIR}/${ARM64_CODE_PATH})
if(ARM64_EXECUTABLE AND NOT EXISTS "${ARM64_EXECUTABLE}")
  message(FATAL_ERROR "The ARM64 executable ${ARM64_EXECUTABLE} does not exist")
endif()
if(ARM64_EXECUTABLE)
  file(COPY_FILE ${ARM64_EXECUTABLE} ${arm64_target} ONLY_IF_DIFFERENT)
  if(ARM64_STRIP)
    execute_process(COMMAND ${ARM64_STRIP} --strip-debug ${arm64_target} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  string(APPEND VX_CODE_PATHS ",\n    \"aarch64-unknown-linux-gnu\": \"${ARM64_CODE_PATH}\"")
else()
  file(REMOVE ${arm64_target})
endif()
configure_file(${TEMPLATE} ${BUNDLE_DIR}/manifest.linux.json @ONLY)
