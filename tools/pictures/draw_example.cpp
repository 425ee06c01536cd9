// Draws the example picture shipped as examples/hills.png: 96 x 64 pixels,
// a sky over two hills with a sun. Integer arithmetic only, so every machine
// draws the same picture.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 1;
    }
    const int width = 96, height = 64;
    std::vector<unsigned char> pixels(width * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int r = 110 + y, g = 160 + y / 2, b = 240 - y / 2;  // sky, lighter towards the horizon
            int far = 40 + ((x - 70) * (x - 70)) / 90;          // the far hill's top edge
            int near = 46 + ((x - 20) * (x - 20)) / 160;        // the near hill's top edge
            if (y >= far) r = 70, g = 130, b = 60;
            if (y >= near) r = 90 + (y - near), g = 160 - (y - near), b = 50;
            int dx = x - 72, dy = y - 14;
            if (dx * dx + dy * dy <= 64) r = 255, g = 215, b = 80;  // the sun
            unsigned char* p = &pixels[(y * width + x) * 3];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
        }
    }
    if (!stbi_write_png(argv[1], width, height, 3, pixels.data(), width * 3)) {
        std::fprintf(stderr, "Error: cannot write %s.\n", argv[1]);
        return 1;
    }
    return 0;
}
