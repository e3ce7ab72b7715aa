# VENLORA_SANITIZE: a comma-separated list handed to -fsanitize ("address,undefined"
# or "thread"). A sanitized build lives in a build directory of its own and puts
# its extension into a package folder of its own (VENLORA_PACKAGE_DIR), so the
# normal extension in python/venlora is never overwritten by an instrumented one.
set(VENLORA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(VENLORA_SANITIZE)
  set(_venlora_default_package ${CMAKE_BINARY_DIR}/python/venlora)
else()
  set(_venlora_default_package ${CMAKE_SOURCE_DIR}/python/venlora)
endif()
set(VENLORA_PACKAGE_DIR ${_venlora_default_package} CACHE PATH
    "Where a development build places the extension and its testing companion")

if(VENLORA_SANITIZE)
  if(VENLORA_PACKAGE_DIR STREQUAL "${CMAKE_SOURCE_DIR}/python/venlora")
    message(FATAL_ERROR "a sanitized build must not replace the extension in python/venlora")
  endif()
  # Undefined behaviour stops the program at the first report instead of
  # printing and going on, so that no test can pass over one.
  set(_venlora_sanitize_flags -fsanitize=${VENLORA_SANITIZE} -fno-omit-frame-pointer -g)
  # The instrumentation defeats GCC's flow analysis: its "may be used
  # uninitialized" warnings here are about the sanitizer's code, not ours.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _venlora_sanitize_flags -Wno-maybe-uninitialized)
  endif()
  if(VENLORA_SANITIZE MATCHES "undefined")
    list(APPEND _venlora_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_venlora_sanitize_flags})
  add_link_options(-fsanitize=${VENLORA_SANITIZE})
  add_compile_definitions(VENLORA_SANITIZED=1)
  # The pure-Python part of the package beside the instrumented extension.
  file(GLOB _venlora_package_sources ${CMAKE_SOURCE_DIR}/python/venlora/*.py)
  foreach(file IN LISTS _venlora_package_sources)
    get_filename_component(name ${file} NAME)
    configure_file(${file} ${VENLORA_PACKAGE_DIR}/${name} COPYONLY)
  endforeach()
  # Outside an installed distribution the package reads its version from the
  # project file two folders above it, as in the source tree.
  if(VENLORA_PACKAGE_DIR STREQUAL "${CMAKE_BINARY_DIR}/python/venlora")
    configure_file(${CMAKE_SOURCE_DIR}/pyproject.toml ${CMAKE_BINARY_DIR}/pyproject.toml COPYONLY)
  endif()
endif()

# Harnesses as libFuzzer binaries (clang only): every library gets the
# fuzzer's coverage instrumentation, the harnesses link its driver.
option(VENLORA_FUZZ "Build the fuzz harnesses as libFuzzer binaries (clang)" OFF)
if(VENLORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VENLORA_SANITIZE)
  add_executable(sanitizer_canary ${CMAKE_CURRENT_LIST_DIR}/sanitizer_canary.cpp)
  target_link_libraries(sanitizer_canary PRIVATE Threads::Threads)
endif()
