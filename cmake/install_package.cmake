# cmake --install: the programs (component runtime) and the vetra headers with
# their CMake package (component development); cpack -G DEB makes one Debian
# package of each.
include(CMakePackageConfigHelpers)

set(brelo_programs brelo)
if(BRELO_PREP)
  list(APPEND brelo_programs brelo-prep)
endif()
install(TARGETS ${brelo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(PROGRAMS scripts/classify DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME brelo-classify COMPONENT runtime)

install(DIRECTORY include/core include/operators DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
set(vetra_package_dir ${CMAKE_INSTALL_DATADIR}/cmake/vetra)
install(TARGETS vetra EXPORT vetraTargets COMPONENT development)
install(EXPORT vetraTargets NAMESPACE vetra:: DESTINATION ${vetra_package_dir} COMPONENT development)
configure_package_config_file(cmake/vetra_config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/vetraConfig.cmake
                              INSTALL_DESTINATION ${vetra_package_dir})
# Header-only: one package fits every architecture.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vetraConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vetraConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vetraConfigVersion.cmake
        DESTINATION ${vetra_package_dir} COMPONENT development)

set(CPACK_PACKAGE_NAME brelo)
set(CPACK_PACKAGE_CONTACT "brelo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Image classifier with a compiled-in convolutional network")
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brelo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
# The libraries the programs link, as dpkg-shlibdeps reads them off the files.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvetra-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libeigen3-dev (>= 3.3)")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Image classifier with a compiled-in convolutional network
brelo classifies one image with a fixed Xception-style network; brelo-prep
turns an image into its input and brelo-classify does both for many images.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Header-only tensor and operator library (C++17, Eigen 3)
vetra's tensors and network operators, with a CMake package:
find_package(vetra CONFIG) and vetra::vetra.")
include(CPack)
