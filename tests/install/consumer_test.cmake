# Installs the vetra and brelo packages into a fresh prefix, builds the
# consumer project against it alone and runs it: a convolution, and the
# classifier on the sample, whose output must be brelo's dense.out.
# cmake -DBUILD=dir -DSOURCE=dir -DWORK=dir -DBRELO=program -DSAMPLE=file -P consumer_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component development)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component library)
foreach(header include/core/tensor include/operators/Conv include/operators/detail/conv_reference.h
               share/cmake/vetra/vetraConfig.cmake include/brelo/classifier.h)
  if(NOT EXISTS ${prefix}/${header})
    message(FATAL_ERROR "not installed: ${header}")
  endif()
endforeach()

# Unoptimised: a third of the compile time, and the arithmetic is the same.
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${WORK}/build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^vetra_DIR:")
if(NOT found STREQUAL "vetra_DIR:PATH=${prefix}/share/cmake/vetra")
  message(FATAL_ERROR "the consumer found another vetra: ${found}")
endif()
file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^brelo_DIR:")
if(NOT found MATCHES "^brelo_DIR:PATH=${prefix}/lib[^/]*/cmake/brelo$")
  message(FATAL_ERROR "the consumer found another brelo: ${found}")
endif()
file(READ ${WORK}/build/CMakeFiles/small_conv.dir/flags.make flags)
string(FIND "${flags}" "${SOURCE}/include" leak)
if(NOT leak EQUAL -1 OR NOT flags MATCHES "-ffp-contract=off")
  message(FATAL_ERROR "the consumer's flags should name the prefix, not the source tree, and keep -ffp-contract=off:\n${flags}")
endif()
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/small_conv)
if(NOT out STREQUAL "12 16 24 28\n")
  message(FATAL_ERROR "small_conv printed \"${out}\"")
endif()
run(${WORK}/build/classify_sample ${SAMPLE})
set(classified "${out}")
set(dir ${WORK})
run(${BRELO} ${SAMPLE})
file(READ ${WORK}/dense.out dense)
if(NOT classified STREQUAL dense)
  message(FATAL_ERROR "the installed classifier printed \"${classified}\", brelo wrote \"${dense}\"")
endif()
file(REMOVE_RECURSE ${WORK})
