# wgpu_native: the native WebGPU library that the wgpu package ships
# (wgpu/resources: libwgpu_native-release.so, webgpu.h, wgpu.h). Each build
# interpreter is asked where the package lies, without importing it. The
# library has no SONAME, so it is linked by file name and found at run time
# through RUNPATH: $ORIGIN/../wgpu/resources for an installed wheel (both
# packages in one site-packages), and the directories found here for the
# in-tree modules and the test binaries.
if(SKBUILD)
  find_package(Python COMPONENTS Interpreter REQUIRED)
  set(wgpu_pythons ${Python_EXECUTABLE})
else()
  set(wgpu_pythons ${VENLORA_PYTHONS})
endif()
set(wgpu_dirs "")
foreach(python IN LISTS wgpu_pythons)
  execute_process(
    COMMAND ${python} -c "import importlib.util, os; s = importlib.util.find_spec('wgpu'); print(os.path.join(s.submodule_search_locations[0], 'resources') if s else '')"
    OUTPUT_VARIABLE dir RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR dir STREQUAL "" OR NOT EXISTS ${dir}/libwgpu_native-release.so OR NOT EXISTS ${dir}/wgpu.h)
    message(FATAL_ERROR "${python} has no wgpu package with its native library (pip install wgpu==0.32.0)")
  endif()
  list(APPEND wgpu_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES wgpu_dirs)
list(GET wgpu_dirs 0 wgpu_dir)
message(STATUS "wgpu-native: ${wgpu_dir}")

add_library(wgpu_native INTERFACE)
if(SKBUILD)
  # Every area sees this include directory. A wheel's build interpreter lives
  # in a temporary build environment with a new name each time, so the headers
  # are copied into the build folder: the compile commands then read the same
  # under the compiler cache's base directory for every wheel, and the areas
  # compile once for all interpreters.
  file(COPY ${wgpu_dir}/webgpu.h ${wgpu_dir}/wgpu.h DESTINATION ${CMAKE_BINARY_DIR}/wgpu-include)
  target_include_directories(wgpu_native SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/wgpu-include)
else()
  target_include_directories(wgpu_native SYSTEM INTERFACE ${wgpu_dir})
endif()
target_link_directories(wgpu_native INTERFACE ${wgpu_dir})
target_link_libraries(wgpu_native INTERFACE -l:libwgpu_native-release.so)
set(wgpu_rpath "LINKER:--enable-new-dtags" "LINKER:-rpath,$ORIGIN/../wgpu/resources")
# A wheel carries only the relative entry: its build interpreter lives in a
# temporary build environment that is gone (and may be taken by anyone) later.
if(NOT SKBUILD)
  foreach(dir IN LISTS wgpu_dirs)
    list(APPEND wgpu_rpath "LINKER:-rpath,${dir}")
  endforeach()
endif()
target_link_options(wgpu_native INTERFACE ${wgpu_rpath})
