# Third-party libraries, all from Debian packages (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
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

add_library(gridsim_deps INTERFACE)
target_include_directories(gridsim_deps INTERFACE ${SUPERLU_INCLUDE_DIR})
target_link_libraries(gridsim_deps INTERFACE
  ${SUNDIALS_KINSOL_LIB} ${SUNDIALS_IDA_LIB} ${SUNDIALS_CVODES_LIB}
  ${SUNDIALS_SUNLSDENSE_LIB} ${SUNDIALS_SUNLSBAND_LIB} ${SUNDIALS_SUNLSSPGMR_LIB}
  ${SUNDIALS_SUNMATDENSE_LIB} ${SUNDIALS_SUNMATBAND_LIB} ${SUNDIALS_NVECSERIAL_LIB}
  ${SUPERLU_LIB} ${MINPACK_LIB} ${NEWUOA_LIB}
  ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES} ${F2C_LIB}
  EXPAT::EXPAT Threads::Threads m)
