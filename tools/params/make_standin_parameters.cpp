// Writes the stand-in parameter blob.
#include <cstdio>
#include <vector>

#include "standin_factors.h"
#include "standin_parameters.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    const std::vector<unsigned char> bytes = brelo::standin::makeBlob(brelo::standin::calibratedFactors());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result also
    // catches errors in flushing.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        // A partial blob is removed so that no later step takes it for a whole one.
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
