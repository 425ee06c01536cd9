// Writes every sample picture (sample_pictures.h) at the size asked for:
//   make_sample_images OUTDIR WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "sample_pictures.h"

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc != 4 || (width = std::atoi(argv[2])) <= 0 || (height = std::atoi(argv[3])) <= 0) {
        std::fprintf(stderr, "usage: %s OUTDIR WIDTH HEIGHT\n", argv[0]);
        return 1;
    }
    return prep::writeSamplePictures(argv[1], width, height) ? 0 : 1;
}
