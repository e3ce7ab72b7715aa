# venlora_area(<name> DEPS <libs...>): a static library of every .cpp under the
# current directory, so that adding a source file needs no edit here.
function(venlora_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(venlora_${name} STATIC ${sources})
  target_include_directories(venlora_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(venlora_${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY VENLORA_AREAS venlora_${name})
endfunction()

# Asks an interpreter for what an extension module needs: headers, suffix, NumPy.
function(venlora_python_info python out_prefix)
  execute_process(
    COMMAND ${python} -c "import sysconfig, numpy; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX')); print(numpy.get_include()); print(1 if sysconfig.get_config_var('Py_GIL_DISABLED') else 0)"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot query ${python} (is NumPy installed?)")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  list(GET lines 0 inc)
  list(GET lines 1 suffix)
  list(GET lines 2 np)
  list(GET lines 3 ft)
  set(${out_prefix}_INCLUDE ${inc} PARENT_SCOPE)
  set(${out_prefix}_SUFFIX ${suffix} PARENT_SCOPE)
  set(${out_prefix}_NUMPY ${np} PARENT_SCOPE)
  set(${out_prefix}_FREE_THREADED ${ft} PARENT_SCOPE)
endfunction()
