# wgpu_native: the WebGPU back end's view of the native WebGPU library that
# the optional wgpu package ships (wgpu/resources/libwgpu_native-release.so).
# The headers are kept in third_party/wgpu-native, so a build needs no wgpu
# package; the library is opened at run time by its file name
# (src/accelerator/webgpu_backend/library.cpp) through the extension's
# RUNPATH: $ORIGIN/../wgpu/resources for an installed wheel (both packages
# in one site-packages), and for the in-tree modules and the test binaries
# the folders of the wgpu packages that the build interpreters have, if any.
add_library(wgpu_native INTERFACE)
target_include_directories(wgpu_native SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/third_party/wgpu-native/include)
target_link_libraries(wgpu_native INTERFACE ${CMAKE_DL_LIBS})
set(wgpu_rpath "LINKER:--enable-new-dtags" "LINKER:-rpath,$ORIGIN/../wgpu/resources")
# A wheel carries only the relative entry: its build interpreter lives in a
# temporary build environment that is gone (and may be taken by anyone) later.
if(NOT SKBUILD)
  foreach(python IN LISTS VENLORA_PYTHONS)
    execute_process(
      COMMAND ${python} -c "import importlib.util, os; s = importlib.util.find_spec('wgpu'); print(os.path.join(s.submodule_search_locations[0], 'resources') if s else '')"
      OUTPUT_VARIABLE dir RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT dir STREQUAL "" AND EXISTS ${dir}/libwgpu_native-release.so)
      list(APPEND wgpu_rpath "LINKER:-rpath,${dir}")
      message(STATUS "wgpu-native: ${dir}")
    else()
      message(STATUS "wgpu-native: ${python} has no wgpu package; its modules list no WebGPU back end")
    endif()
  endforeach()
endif()
target_link_options(wgpu_native INTERFACE ${wgpu_rpath})
