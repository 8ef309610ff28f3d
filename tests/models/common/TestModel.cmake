# gridsim_add_test_model(<library> <program> <sources>...)
# A hand-written test model: the model library <library> from the model's
# sources and the shared test-model code, compiled with the model's source
# directory as its model directory, and the simulation program <program>
# built with it.
function(gridsim_add_test_model library program)
  gridsim_add_model_library(${library} ${ARGN}
    ${PROJECT_SOURCE_DIR}/tests/models/common/TestModelCommon.cpp)
  target_compile_definitions(${library} PRIVATE
    GRIDSIM_MODEL_DIRECTORY="${CMAKE_CURRENT_SOURCE_DIR}")
  gridsim_add_program(${program} ${library})
endfunction()
