# oneTBB. A wheel (`pip install .`) takes the tbb-devel package that pip puts
# into its build environment (a build requirement): its headers and CMake
# files, and through its dependency tbb the runtime library, so the build
# needs no system package and every wheel is built against one release. The
# installed package depends on that tbb runtime and finds it through RUNPATH
# in the environment's lib folder. A development build uses the system's
# oneTBB (Debian's libtbb-dev), else the tbb-devel of the first interpreter.

# Where the tbb-devel of `python` keeps TBBConfig.cmake, or "".
function(venlora_tbb_devel_dir python out)
  execute_process(
    COMMAND ${python} -c "import importlib.metadata as m, os
try:
    d = m.distribution('tbb-devel')
except m.PackageNotFoundError:
    raise SystemExit(0)
f = next((f for f in d.files or () if f.name == 'TBBConfig.cmake'), None)
if f is not None:
    print(os.path.dirname(os.path.normpath(d.locate_file(f))))"
    OUTPUT_VARIABLE dir RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(dir "")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

if(SKBUILD)
  find_package(Python COMPONENTS Interpreter REQUIRED)
  venlora_tbb_devel_dir(${Python_EXECUTABLE} venlora_tbb_dir)
  if(venlora_tbb_dir STREQUAL "")
    message(FATAL_ERROR "the build environment has no tbb-devel package (a build requirement in pyproject.toml)")
  endif()
  find_package(TBB CONFIG REQUIRED PATHS ${venlora_tbb_dir} NO_DEFAULT_PATH)
  # The build environment has a new name each time: with the headers copied
  # into the build folder the compile commands read the same for every wheel
  # under the compiler cache's base directory.
  get_target_property(venlora_tbb_include TBB::tbb INTERFACE_INCLUDE_DIRECTORIES)
  file(COPY ${venlora_tbb_include}/tbb ${venlora_tbb_include}/oneapi DESTINATION ${CMAKE_BINARY_DIR}/tbb-include)
  set_target_properties(TBB::tbb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/tbb-include)
  # site-packages/venlora/_native.so -> <prefix>/lib, where tbb puts libtbb.so.12.
  set_property(TARGET TBB::tbb APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:-rpath,$ORIGIN/../../..")
else()
  find_package(TBB CONFIG QUIET)
  if(NOT TBB_FOUND)
    list(GET VENLORA_PYTHONS 0 tbb_python)
    venlora_tbb_devel_dir(${tbb_python} venlora_tbb_dir)
    if(venlora_tbb_dir STREQUAL "")
      message(FATAL_ERROR "oneTBB not found: install libtbb-dev, or tbb-devel into ${tbb_python}")
    endif()
    find_package(TBB CONFIG REQUIRED PATHS ${venlora_tbb_dir} NO_DEFAULT_PATH)
  endif()
endif()
message(STATUS "oneTBB ${TBB_VERSION}: ${TBB_DIR}")
