# The driver package key given to the build must be one that can verify: a
# build whose key is malformed or of small order (which accepts forged
# signatures) is refused here, with the program's own check of the key.
# Needs OpenSSL::Crypto.
set(TUNNELRY_PACKAGE_KEY_CHECK_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tunnelry_check_package_public_key key)
  if(key STREQUAL "")
    return()
  endif()
  set(source_dir ${TUNNELRY_PACKAGE_KEY_CHECK_DIR}/../src)
  try_run(key_check_run key_check_compiles
    SOURCES ${TUNNELRY_PACKAGE_KEY_CHECK_DIR}/PackageKeyCheck.cpp ${source_dir}/driver/PackageVerifier.cpp
    NO_CACHE
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${source_dir}"
    LINK_LIBRARIES OpenSSL::Crypto
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE problem
    ARGS "${key}")
  if(NOT key_check_compiles)
    message(FATAL_ERROR "The check of TUNNELRY_PACKAGE_PUBLIC_KEY did not build:\n${compile_output}")
  endif()
  if(NOT key_check_run EQUAL 0)
    message(FATAL_ERROR "TUNNELRY_PACKAGE_PUBLIC_KEY is refused: ${problem}")
  endif()
endfunction()
