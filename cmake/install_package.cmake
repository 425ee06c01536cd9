# cmake --install: the programs (component runtime), the vetra headers with
# their CMake package (component development), the shared library of the
# parameters (component parameters) and the classifier's headers, archive and
# CMake package (component library); cpack -G DEB makes one Debian package of
# each.
include(CMakePackageConfigHelpers)
# The packages' configurations wait in a folder find_package does not search,
# so that a build tree named as a prefix is no half-working package.
set(package_configs ${PROJECT_BINARY_DIR}/package-configs)
# (Older configurations left them in the build tree's top.)
file(REMOVE ${PROJECT_BINARY_DIR}/vetraConfig.cmake ${PROJECT_BINARY_DIR}/vetraConfigVersion.cmake
     ${PROJECT_BINARY_DIR}/breloConfig.cmake ${PROJECT_BINARY_DIR}/breloConfigVersion.cmake)

set(brelo_programs brelo)
if(BRELO_PREP)
  list(APPEND brelo_programs brelo-prep brelo-classify)
endif()
install(TARGETS ${brelo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Each program's manual page (docs/man/), compressed as Debian keeps them.
find_program(BRELO_GZIP gzip REQUIRED)
set(manual_pages "")
foreach(program ${brelo_programs})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page} COMMAND ${BRELO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 > ${page}
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 COMMENT "Manual page ${program}(1)")
  list(APPEND manual_pages ${page})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
# brelo-classify finds the parameters' shared library beside the prefix it is installed in.
if(BRELO_PREP)
  set_target_properties(brelo-classify PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

# In a folder of their own, which the package adds to its users' include path:
# "core/tensor" and "operators/Conv" as in the source tree.
install(DIRECTORY include/core include/operators DESTINATION ${vetra_include_dir} COMPONENT development)
set(vetra_package_dir ${CMAKE_INSTALL_DATADIR}/cmake/vetra)
install(TARGETS vetra EXPORT vetraTargets COMPONENT development)
install(EXPORT vetraTargets NAMESPACE vetra:: DESTINATION ${vetra_package_dir} COMPONENT development)
configure_package_config_file(cmake/vetra_config.cmake.in ${package_configs}/vetraConfig.cmake
                              INSTALL_DESTINATION ${vetra_package_dir})
# Header-only: one package fits every architecture.
write_basic_package_version_file(${package_configs}/vetraConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${package_configs}/vetraConfig.cmake ${package_configs}/vetraConfigVersion.cmake
        DESTINATION ${vetra_package_dir} COMPONENT development)

install(FILES include/brelo/classifier.h include/brelo/prepare.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brelo
        COMPONENT library)
set(brelo_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brelo)
install(TARGETS brelo_library EXPORT breloTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
# One copy of the parameters for brelo-classify and the library's users.
install(TARGETS brelo_parameters EXPORT breloTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parameters
        NAMELINK_COMPONENT library ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(EXPORT breloTargets NAMESPACE brelo:: DESTINATION ${brelo_package_dir} COMPONENT library)
configure_package_config_file(cmake/brelo_config.cmake.in ${package_configs}/breloConfig.cmake
                              INSTALL_DESTINATION ${brelo_package_dir})
# The archive is machine code: the package fits only builds for this architecture.
write_basic_package_version_file(${package_configs}/breloConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${package_configs}/breloConfig.cmake ${package_configs}/breloConfigVersion.cmake
        DESTINATION ${brelo_package_dir} COMPONENT library)

# cpack runs these for the packages' library dependencies, in a build with
# or without tests; found here so that the cache records where they come from
# (see scripts/check_packages.sh).
find_program(BRELO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BRELO_FILE file)

set(CPACK_PACKAGE_NAME brelo)
set(CPACK_PACKAGE_CONTACT "brelo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Image classifier with a compiled-in convolutional network")
set(CPACK_COMPONENTS_ALL runtime development library parameters)
if(BRELO_PYTHON_MODULE_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brelo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
# The libraries the programs link, as dpkg-shlibdeps reads them off the files;
# the parameters' library is this build's own, found beside them.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/model)
set(brelo_parameters_package "libbrelo-parameters0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${brelo_parameters_package})
set(CPACK_DEBIAN_PARAMETERS_PACKAGE_NAME libbrelo-parameters0)
set(CPACK_DEBIAN_PARAMETERS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PARAMETERS_DESCRIPTION "brelo's network parameters as a shared library
The 237 parameter arrays of brelo's network (80 MB), which brelo-classify and
programs linked with libbrelo-dev's classifier share.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvetra-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libeigen3-dev (>= 3.3)")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libbrelo-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
# What the archive's users link besides it: protobuf for ONNX models, the decoders for brelo::prepare.
set(brelo_library_depends ${brelo_parameters_package})
if(BRELO_ONNX)
  string(APPEND brelo_library_depends ", libprotobuf-dev")
endif()
if(BRELO_PREP)
  string(APPEND brelo_library_depends ", libpng-dev, libjpeg62-turbo-dev | libjpeg-dev, libgif-dev, libwebp-dev, libtiff-dev")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS ${brelo_library_depends})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Image classifier with a compiled-in convolutional network
brelo classifies one image with a fixed Xception-style network; brelo-prep
turns an image into its input and brelo-classify does both for many images.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Header-only tensor and operator library (C++17, Eigen 3)
vetra's tensors and network operators, with a CMake package:
find_package(vetra CONFIG) and vetra::vetra.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "brelo's classifier as a C++ library (static)
The network behind brelo/classifier.h, pictures to its input through
brelo/prepare.h, with a CMake package: find_package(brelo CONFIG) and
brelo::brelo. It gives the bits the brelo program writes; the parameters
come from libbrelo-parameters0 or a model file.")
# The Python package, for the python3 it was built with (python/CMakeLists.txt).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-brelo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${brelo_next_python_minor}), python3-numpy, ${brelo_parameters_package}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-distributed)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "brelo's image classifier for Python
import brelo: the classifier on numpy arrays, brelo-prep's conversion and
brelo-classify's work on files; brelo.dask classifies on a dask.distributed
cluster (with python3-distributed).")
# Debian's conventions: every package has its copyright file.
configure_file(cmake/copyright.in ${package_configs}/copyright @ONLY)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package CPACK_DEBIAN_${upper}_PACKAGE_NAME)
  if(NOT ${package})
    message(FATAL_ERROR "the component ${component} has no Debian package name (${package})")
  endif()
  install(FILES ${package_configs}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${${package}}
          COMPONENT ${component})
endforeach()
include(CPack)
