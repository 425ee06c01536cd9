# Installs the vetra and brelo packages into a fresh prefix, builds the
# consumer project against it alone and runs it: a convolution, and the
# classifier on the sample, whose output must be brelo's dense.out, and a
# picture through brelo::prepare, whose line must be brelo-classify's. The
# headers sit in a folder of vetra's own and the libraries in Debian's
# multiarch folder; the build tree is no prefix to find the packages in.
# cmake -DBUILD=dir -DSOURCE=dir -DWORK=dir -DBRELO=program -DCLASSIFY=program -DSAMPLE=file -DIMAGE=file
#       -P consumer_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${out}" multiarch)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component development)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component library)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component parameters)
foreach(file include/vetra/core/tensor include/vetra/operators/Conv include/vetra/operators/detail/conv_reference.h
             share/cmake/vetra/vetraConfig.cmake include/brelo/classifier.h include/brelo/prepare.h
             lib/${multiarch}/libbrelo.a lib/${multiarch}/libbrelo-parameters.so.0)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(generic include/core include/operators lib/libbrelo.a lib/cmake)
  if(EXISTS ${prefix}/${generic})
    message(FATAL_ERROR "installed in a generic place: ${generic}")
  endif()
endforeach()

# Named as a prefix, the build tree offers no package.
file(WRITE ${WORK}/find/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)\nproject(find NONE)\n"
     "foreach(package vetra brelo)\n"
     "  find_package(\${package} CONFIG NO_CMAKE_PACKAGE_REGISTRY NO_CMAKE_SYSTEM_PATH NO_SYSTEM_ENVIRONMENT_PATH)\n"
     "  message(STATUS \"\${package}: \${\${package}_DIR}\")\nendforeach()\n")
run(${CMAKE_COMMAND} -S ${WORK}/find -B ${WORK}/find/build -DCMAKE_PREFIX_PATH=${BUILD})
if(NOT out MATCHES "vetra: vetra_DIR-NOTFOUND" OR NOT out MATCHES "brelo: brelo_DIR-NOTFOUND")
  message(FATAL_ERROR "the build tree offers a package:\n${out}")
endif()

# Unoptimised: a third of the compile time, and the arithmetic is the same.
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer -B ${WORK}/build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^vetra_DIR:")
if(NOT found STREQUAL "vetra_DIR:PATH=${prefix}/share/cmake/vetra")
  message(FATAL_ERROR "the consumer found another vetra: ${found}")
endif()
file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^brelo_DIR:")
if(NOT found STREQUAL "brelo_DIR:PATH=${prefix}/lib/${multiarch}/cmake/brelo")
  message(FATAL_ERROR "the consumer found another brelo: ${found}")
endif()
file(READ ${WORK}/build/CMakeFiles/small_conv.dir/flags.make flags)
string(FIND "${flags}" "${SOURCE}/include" leak)
string(FIND "${flags}" "${prefix}/include/vetra " own_folder)
if(NOT leak EQUAL -1 OR own_folder EQUAL -1 OR NOT flags MATCHES "-ffp-contract=off")
  message(FATAL_ERROR "the consumer's flags should name the prefix's include/vetra, not the source tree, and keep -ffp-contract=off:\n${flags}")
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
run(${WORK}/build/picture/classify_picture ${IMAGE})
set(classified "${out}")
run(${CLASSIFY} ${IMAGE})
if(NOT classified STREQUAL out)
  message(FATAL_ERROR "the installed prepare and classifier printed \"${classified}\", brelo-classify \"${out}\"")
endif()
# The programs read the parameters from the installed shared library alone.
run(ldd ${WORK}/build/picture/classify_picture)
if(NOT out MATCHES "libbrelo-parameters.so.0 => ${prefix}/lib/${multiarch}/")
  message(FATAL_ERROR "classify_picture does not take the installed parameters:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
