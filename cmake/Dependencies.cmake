# Third-party libraries, all from Debian packages (see scripts/install-deps.sh).
# Each family is one interface target; a library links the families it calls.
find_package(Threads REQUIRED)
if(GRIDSIM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
find_package(EXPAT REQUIRED)
find_package(LAPACK REQUIRED)
find_package(BLAS REQUIRED)

function(gridsim_find_lib var name)
  find_library(${var} NAMES ${name} REQUIRED)
endfunction()

gridsim_find_lib(SUNDIALS_KINSOL_LIB sundials_kinsol)
gridsim_find_lib(SUNDIALS_IDA_LIB sundials_ida)
gridsim_find_lib(SUNDIALS_CVODES_LIB sundials_cvodes)
gridsim_find_lib(SUNDIALS_NVECSERIAL_LIB sundials_nvecserial)
gridsim_find_lib(SUNDIALS_SUNMATDENSE_LIB sundials_sunmatrixdense)
gridsim_find_lib(SUNDIALS_SUNMATBAND_LIB sundials_sunmatrixband)
gridsim_find_lib(SUNDIALS_SUNLSDENSE_LIB sundials_sunlinsoldense)
gridsim_find_lib(SUNDIALS_SUNLSBAND_LIB sundials_sunlinsolband)
gridsim_find_lib(SUNDIALS_SUNLSSPGMR_LIB sundials_sunlinsolspgmr)
gridsim_find_lib(SUPERLU_LIB superlu)
gridsim_find_lib(MINPACK_LIB minpack)
gridsim_find_lib(F2C_LIB f2c)
gridsim_find_lib(NEWUOA_LIB newuoa)
find_path(SUPERLU_INCLUDE_DIR slu_ddefs.h PATH_SUFFIXES superlu REQUIRED)
# KLU of SuiteSparse with the orderings it calls.
gridsim_find_lib(KLU_LIB klu)
gridsim_find_lib(AMD_LIB amd)
gridsim_find_lib(COLAMD_LIB colamd)
gridsim_find_lib(BTF_LIB btf)
gridsim_find_lib(SUITESPARSECONFIG_LIB suitesparseconfig)
find_path(KLU_INCLUDE_DIR klu.h PATH_SUFFIXES suitesparse REQUIRED)

# gridsim_dependency(<name> <libraries>...): the interface target gridsim::<name>.
function(gridsim_dependency name)
  add_library(gridsim_dep_${name} INTERFACE)
  target_link_libraries(gridsim_dep_${name} INTERFACE ${ARGN})
  add_library(gridsim::${name} ALIAS gridsim_dep_${name})
endfunction()

gridsim_dependency(lapack ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES} m)
gridsim_dependency(expat EXPAT::EXPAT)
gridsim_dependency(threads Threads::Threads)
gridsim_dependency(f2c ${F2C_LIB})
gridsim_dependency(minpack ${MINPACK_LIB} m)
gridsim_dependency(newuoa ${NEWUOA_LIB})
gridsim_dependency(superlu ${SUPERLU_LIB} ${BLAS_LIBRARIES} m)
target_include_directories(gridsim_dep_superlu INTERFACE ${SUPERLU_INCLUDE_DIR})
gridsim_dependency(klu ${KLU_LIB} ${AMD_LIB} ${COLAMD_LIB} ${BTF_LIB} ${SUITESPARSECONFIG_LIB} m)
target_include_directories(gridsim_dep_klu INTERFACE ${KLU_INCLUDE_DIR})
# SUNDIALS: the serial vector and the dense and band matrices and solvers
# that every integrator and KINSOL use, then one target per package.
gridsim_dependency(sundials_core
  ${SUNDIALS_SUNLSDENSE_LIB} ${SUNDIALS_SUNLSBAND_LIB} ${SUNDIALS_SUNLSSPGMR_LIB}
  ${SUNDIALS_SUNMATDENSE_LIB} ${SUNDIALS_SUNMATBAND_LIB} ${SUNDIALS_NVECSERIAL_LIB} m)
gridsim_dependency(kinsol ${SUNDIALS_KINSOL_LIB} gridsim::sundials_core)
gridsim_dependency(ida ${SUNDIALS_IDA_LIB} gridsim::sundials_core)
gridsim_dependency(cvodes ${SUNDIALS_CVODES_LIB} gridsim::sundials_core)
