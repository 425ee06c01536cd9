// Checks that a parameter blob has the size the manifest's layout gives, so
// that a wrong file stops the build with one clear line.
#include <cstdio>
#include <fstream>

#include "parameter_manifest.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BLOB\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "Error: cannot open parameter blob %s.\n", argv[1]);
        return 1;
    }
    const unsigned long long size = static_cast<unsigned long long>(in.tellg());
    const unsigned long long expected = brelo::blobOffsets().back();
    if (size != expected) {
        std::fprintf(stderr, "Error: parameter blob %s has %llu bytes, the parameter table needs %llu.\n", argv[1],
                     size, expected);
        return 1;
    }
    return 0;
}
