# cmake -DBLOB=path -DEXPECTED=hex -P check_sha256.cmake
file(SHA256 ${BLOB} actual)
if(NOT actual STREQUAL EXPECTED)
  message(FATAL_ERROR "parameter blob ${BLOB} has SHA-256 ${actual}, expected ${EXPECTED}")
endif()
message(STATUS "SHA-256 ${actual}")
