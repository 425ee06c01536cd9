// stb_image_write, compiled once for the tests that make their images with it.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
