# How a folder becomes a library, a test program or a benchmark.

set(QUOR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUOR_GENERATED_DIR})
include_directories(${PROJECT_SOURCE_DIR}/driver/product ${PROJECT_SOURCE_DIR} ${QUOR_GENERATED_DIR})

# Gives a component that has only headers, or holds a precompiled header, something to compile.
set(QUOR_EMPTY_SOURCE ${QUOR_GENERATED_DIR}/empty.cpp)
file(CONFIGURE OUTPUT ${QUOR_EMPTY_SOURCE} CONTENT "")

add_library(quor_llvm INTERFACE)
target_include_directories(quor_llvm SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
target_link_libraries(quor_llvm INTERFACE LLVM)
if(QUOR_SANITIZE MATCHES "address")
  target_include_directories(quor_llvm SYSTEM BEFORE INTERFACE ${PROJECT_SOURCE_DIR}/cmake/llvm_unpoisoned)
endif()

add_library(quor_llvm_headers OBJECT ${QUOR_EMPTY_SOURCE})
target_link_libraries(quor_llvm_headers PRIVATE quor_llvm)
target_precompile_headers(quor_llvm_headers PRIVATE ${PROJECT_SOURCE_DIR}/cmake/llvm_headers.h)

# How long CTest lets one test program run. The sanitizers slow the stack's tests past ten minutes on a busy machine,
# the thread sanitizer by about ten times.
set(QUOR_TEST_SECONDS 600)
if(QUOR_SANITIZE)
  set(QUOR_TEST_SECONDS 3600)
endif()

# quor_component(NAME [LLVM] [DEPS components...] [SOURCES files...] [EXCLUDE regex] [TEST_DEPS components...]
#                [LAYERS layers...])
#
# Makes the static library quor_NAME from the sources of this folder and its subfolders, and the test program NAME_tests
# from those in folders named `tests`. SOURCES adds generated files. LLVM links libLLVM and uses its precompiled headers.
# LAYERS names the layers of quor_layer that lie within it, which its users reach through it.
function(quor_component name)
  cmake_parse_arguments(ARG "LLVM" "EXCLUDE" "DEPS;SOURCES;TEST_DEPS;LAYERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX ${ARG_EXCLUDE})
  endif()
  set(test_sources ${sources})
  list(FILTER sources EXCLUDE REGEX "(^|/)tests/")
  list(FILTER test_sources INCLUDE REGEX "(^|/)tests/")
  if(NOT sources)
    set(sources ${QUOR_EMPTY_SOURCE})
  endif()

  add_library(quor_${name} STATIC ${sources} ${ARG_SOURCES})
  list(TRANSFORM ARG_DEPS PREPEND quor_ OUTPUT_VARIABLE libraries)
  target_link_libraries(quor_${name} PUBLIC ${libraries})
  if(ARG_LLVM)
    target_link_libraries(quor_${name} PUBLIC quor_llvm)
    target_precompile_headers(quor_${name} REUSE_FROM quor_llvm_headers)
  endif()

  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(JOIN ARG_DEPS " " layers_beneath)
  list(JOIN ARG_LAYERS " " layers_within)
  string(STRIP "${layers_beneath} ${layers_within}" layers_beneath)
  set_property(GLOBAL APPEND_STRING PROPERTY QUOR_LAYERS "${name} ${folder} ${layers_beneath}\n")

  if(test_sources)
    quor_test_program(${name}_tests SOURCES ${test_sources} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# quor_test_program(NAME SOURCES files... [DEPS components...])
#
# A GoogleTest program that CTest runs. QUOR_TEST_DIR names the folder of its CMakeLists.txt, for fixtures.
function(quor_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  list(TRANSFORM ARG_DEPS PREPEND quor_)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Optimising assertion macros costs more time than it ever saves.
  target_compile_options(${name} PRIVATE -O0)
  target_compile_definitions(${name} PRIVATE QUOR_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QUOR_TEST_SECONDS} ENVIRONMENT QUOR_SIM_STRICT=1)
endfunction()

# quor_benchmark(NAME [DEPS components...]) builds NAME_bench from NAME_bench.cpp, as part of the target `benchmarks`.
add_custom_target(benchmarks)
function(quor_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name}_bench EXCLUDE_FROM_ALL ${name}_bench.cpp)
  list(TRANSFORM ARG_DEPS PREPEND quor_)
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark)
  add_dependencies(benchmarks ${name}_bench)
endfunction()

# quor_layer(NAME FOLDER [DEPS layers...])
#
# A layer within a component: the files of FOLDER, a subfolder of this one, include only the layers of DEPS and what
# lies beneath them. Layers that include one another are one layer until one of them stops.
function(quor_layer name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  list(JOIN ARG_DEPS " " layers_beneath)
  set_property(GLOBAL APPEND_STRING PROPERTY QUOR_LAYERS "${name} ${path} ${layers_beneath}\n")
endfunction()

# Adds the test that no component includes a header from a component that its DEPS do not reach.
function(quor_check_layers)
  get_property(layers GLOBAL PROPERTY QUOR_LAYERS)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layers.txt CONTENT "${layers}")
  add_test(NAME layers COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_layers.py
           ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/layers.txt)
endfunction()

# quor_spirv_words(TARGET SHADER HEADER_FOLDER)
#
# Compiles the Vulkan GLSL shader SHADER (a path in this folder) with glslang into a generated header,
# HEADER_FOLDER/NAME.h below the generated folder, that holds its SPIR-V words as `k_NAME`, NAME being the shader's file
# name with "_" for ".". TARGET compiles the header with its sources.
function(quor_spirv_words target shader header_folder)
  find_program(QUOR_GLSLANG glslangValidator REQUIRED)
  get_filename_component(file_name ${shader} NAME)
  string(REPLACE "." "_" name ${file_name})
  set(header ${QUOR_GENERATED_DIR}/${header_folder}/${name}.h)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${QUOR_GLSLANG} -V --target-env vulkan1.2 --vn k_${name} -o ${header}
            ${CMAKE_CURRENT_SOURCE_DIR}/${shader}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${shader}
    COMMENT "Compiling ${file_name} to SPIR-V")
  target_sources(${target} PRIVATE ${header})
endfunction()

# quor_glsl_texts(HEADER NAMESPACE PATTERN...)
#
# Writes HEADER, which holds every GLSL file that the patterns of this folder match as a string constant named after
# the file, in namespace NAMESPACE. Changing a file configures again.
function(quor_glsl_texts header namespace)
  file(GLOB paths CONFIGURE_DEPENDS ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${paths})
  set(texts)
  foreach(path IN LISTS paths)
    cmake_path(GET path STEM name)
    file(READ ${path} text)
    string(APPEND texts "inline constexpr char ${name}[] = R\"glsl(${text})glsl\";\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT "#pragma once\nnamespace ${namespace} {\n@texts@}\n" @ONLY)
endfunction()
