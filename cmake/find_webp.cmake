# libwebp's decoder as WebP::webp: Debian 12's libwebp-dev ships no CMake
# package, only pkg-config's file.
if(NOT TARGET WebP::webp)
  find_path(WEBP_INCLUDE_DIR webp/decode.h REQUIRED)
  find_library(WEBP_LIBRARY webp REQUIRED)
  add_library(WebP::webp UNKNOWN IMPORTED)
  set_target_properties(WebP::webp PROPERTIES IMPORTED_LOCATION "${WEBP_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES
                                                                                   "${WEBP_INCLUDE_DIR}")
endif()
