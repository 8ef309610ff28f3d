# Helpers shared by the runtime libraries, the model programs and the tests.

set(GRIDSIM_RUNTIME_LIBS gridsim_foundation gridsim_files gridsim_equations gridsim_simulation gridsim_server)

# One static library per subsystem, made of every .c/.cpp below its directory.
# A file named main.cpp directly in the directory is the program entry and is
# left to gridsim_main.
function(gridsim_add_runtime_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    if(NOT EXISTS ${placeholder})
      file(WRITE ${placeholder} "namespace { [[maybe_unused]] int ${name}_empty; }\n")
    endif()
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC gridsim_deps)
endfunction()

# The runtime and a model library link in one group: the runtime calls the
# model's entry points and the model calls back into the runtime.
function(gridsim_link_runtime target model)
  target_link_libraries(${target} PRIVATE
    "$<LINK_GROUP:RESCAN,${GRIDSIM_RUNTIME_LIBS},${model}>" gridsim_deps)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# A simulation program: the runtime's own entry function with one model.
function(gridsim_add_program name model)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/runtime/simulation/main.cpp)
  gridsim_link_runtime(${name} ${model})
endfunction()

# A GoogleTest executable registered with CTest. MODEL names the model library
# that stands in for generated code (default: the minimal test model).
function(gridsim_add_test name)
  cmake_parse_arguments(T "" "MODEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_MODEL)
    set(T_MODEL model_oscillator)
  endif()
  # A test whose sources are not all there yet is left out rather than
  # breaking the configuration of the whole tree.
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(STATUS "Skipping test ${name}: missing ${src}")
      add_custom_target(${name})
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  gridsim_link_runtime(${name} ${T_MODEL})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  target_compile_definitions(${name} PRIVATE GRIDSIM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    GRIDSIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
