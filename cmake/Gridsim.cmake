# Helpers shared by the runtime libraries, the model programs and the tests.
#
# The runtime is layered: the foundation (Kernel/c_runtime), then equations,
# then files (whose input data and tables queue time events), then
# simulation, then server. A library links the layers below
# it, and sees their headers and its own, nothing else: each library has an
# include root of its own under ${PROJECT_BINARY_DIR}/layers that holds only
# a link to its source directory, and a target gets a library's root only by
# linking the library. An include the wrong way finds no file and stops the
# build.
#
# A model (generated code, or a hand-written test model) stands above the
# runtime and beside it at once: the runtime calls the model's entry points
# (Kernel/c_runtime/ModelEntryPoints.h) and the model calls the runtime. A
# model library is therefore an object library: its objects go whole into
# every program or test that links it, so the runtime libraries, which follow
# them on the link line in layer order, find the entry points already there.

# gridsim_add_runtime_library(<name> [DEPENDS <runtime libraries>...]
#                             [PUBLIC_LIBS <targets>...] [LIBS <targets>...])
# One static library made of every .c/.cpp below the current directory.
# DEPENDS names the runtime layers below it; PUBLIC_LIBS the third-party
# libraries its public headers include; LIBS those it calls.
function(gridsim_add_runtime_library name)
  cmake_parse_arguments(L "" "" "DEPENDS;PUBLIC_LIBS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    if(NOT EXISTS ${placeholder})
      file(WRITE ${placeholder} "namespace { [[maybe_unused]] int ${name}_empty; }\n")
    endif()
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})

  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${relative} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS})
endfunction()

# The whole runtime, for models and programs.
add_library(gridsim_runtime INTERFACE)
target_link_libraries(gridsim_runtime INTERFACE gridsim_server)

# gridsim_add_model_library(<name> <sources>...)
# A model library: generated model code or a test model, linked whole into
# each program and test that names it. Its sources see the whole source tree.
function(gridsim_add_model_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC gridsim_runtime)
endfunction()

# gridsim_link_runtime(<target> <model>)
# Links a program, test or benchmark with one model library and, through it,
# the runtime.
function(gridsim_link_runtime target model)
  target_link_libraries(${target} PRIVATE ${model})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# gridsim_add_program(<name> <model>)
# A simulation program: the entry function of the programs (model/main.cpp,
# which starts the server run too) with one model.
function(gridsim_add_program name model)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/model/main.cpp)
  gridsim_link_runtime(${name} ${model})
endfunction()

# Test time-outs are written for an optimised build. A Debug build runs the
# same tests up to about three times, one with the sanitizers about six times
# as long (measured: 3 to 5 times on the model's process tests), so its
# time-outs are scaled by GRIDSIM_TEST_TIME_SCALE (which a configuration may
# also set itself).
if(NOT DEFINED GRIDSIM_TEST_TIME_SCALE)
  if(GRIDSIM_SANITIZE)
    set(GRIDSIM_TEST_TIME_SCALE 6)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(GRIDSIM_TEST_TIME_SCALE 3)
  else()
    set(GRIDSIM_TEST_TIME_SCALE 1)
  endif()
endif()

# gridsim_test_time(<variable> <seconds>): a time-out of an optimised build
# for this build.
function(gridsim_test_time variable seconds)
  math(EXPR scaled "${seconds} * ${GRIDSIM_TEST_TIME_SCALE}")
  set(${variable} ${scaled} PARENT_SCOPE)
endfunction()

# gridsim_add_test(<name> SOURCES <files>... [MODEL <model>] [LIBS <targets>...]
#                  [TIMEOUT <seconds>] [CASE_TIMEOUTS <filter>=<seconds>...]
#                  [PROCESSORS <n>])
# A GoogleTest executable registered with CTest, one CTest test per test case
# with TIMEOUT seconds each (default 300, not scaled; a given TIMEOUT is
# scaled to the build); CASE_TIMEOUTS give the cases that a GoogleTest filter
# selects time-outs of their own (scaled too). Each case finds its time-out
# in the environment variable GRIDSIM_TEST_TIMEOUT, to bound the programs it
# runs. PROCESSORS tells CTest how many processors each case keeps busy
# (default 1: cases that run programs side by side say so). MODEL names the
# model library that stands in for generated code (default: the minimal test
# model).
function(gridsim_add_test name)
  cmake_parse_arguments(T "" "MODEL;TIMEOUT;PROCESSORS" "SOURCES;LIBS;CASE_TIMEOUTS" ${ARGN})
  if(T_TIMEOUT)
    gridsim_test_time(T_TIMEOUT ${T_TIMEOUT})
  else()
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  if(NOT T_MODEL)
    set(T_MODEL model_oscillator)
  endif()
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "Test ${name}: missing source ${src}")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  gridsim_link_runtime(${name} ${T_MODEL})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock gridsim_test_support
    ${T_LIBS})
  target_compile_definitions(${name} PRIVATE GRIDSIM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    GRIDSIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(filtered "")
  foreach(pair ${T_CASE_TIMEOUTS})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 filter)
    list(GET parts 1 seconds)
    gridsim_test_time(seconds ${seconds})
    gtest_discover_tests(${name} TEST_FILTER ${filter} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${seconds} PROCESSORS ${T_PROCESSORS}
        ENVIRONMENT GRIDSIM_TEST_TIMEOUT=${seconds})
    list(APPEND filtered ${filter})
  endforeach()
  set(rest "")
  if(filtered)
    string(JOIN ":" rest ${filtered})
    set(rest TEST_FILTER "*-${rest}")
  endif()
  gtest_discover_tests(${name} ${rest} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS}
      ENVIRONMENT GRIDSIM_TEST_TIMEOUT=${T_TIMEOUT})
endfunction()
