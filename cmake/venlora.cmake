# Sources of one target are compiled in batches (unity builds): a batch parses
# its headers and instantiates its templates once. Batches never join two
# targets, so the layering of the libraries holds within every batch; file-local
# names are unique within their target (scripts/check_unity.py) so that any
# batching compiles. Batch files name their sources by relative paths, so the
# compiler cache serves every clone of the tree.
option(VENLORA_UNITY "Compile each target's sources in batches" ON)
set(VENLORA_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
function(venlora_unity target)
  if(VENLORA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VENLORA_UNITY_BATCH}
                                               UNITY_BUILD_RELOCATABLE ON)
  endif()
endfunction()

function(venlora_area name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file IN LISTS nested)
    get_filename_component(dir ${file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${dir}/")
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(venlora_${name} STATIC ${sources})
  venlora_unity(venlora_${name})
  target_include_directories(venlora_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(venlora_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE})
  set(ours ${A_DEPS})
  list(FILTER ours INCLUDE REGEX "^venlora_")
  set_property(GLOBAL APPEND PROPERTY VENLORA_AREAS venlora_${name})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(parent STREQUAL "${CMAKE_SOURCE_DIR}/src")
    set_property(GLOBAL APPEND PROPERTY VENLORA_TOP_AREAS venlora_${name})
  endif()
  venlora_declare_layer(venlora_${name} ${CMAKE_CURRENT_SOURCE_DIR} "${ours}")
endfunction()

# Records a folder of sources and the libraries it may include for the
# layering check; the binding and the test folders declare theirs too.
function(venlora_declare_layer name dir deps)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE ";" "," deps "${deps}")
  set_property(GLOBAL APPEND PROPERTY VENLORA_LAYERS "${name} ${rel} ${deps}")
endfunction()

# Registers the layering check as a test; the declared layers are written for
# scripts/check_layering.py once every folder has been added.
function(venlora_layering_check)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL venlora_write_layers)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME layering COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layering.py
           ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/layers.txt)
endfunction()

function(venlora_write_layers)
  get_property(layers GLOBAL PROPERTY VENLORA_LAYERS)
  string(REPLACE ";" "\n" text "${layers}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${text}\n")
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
