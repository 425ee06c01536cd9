// A picture classified through the installed package, printed as
// brelo-classify prints it.
#include <cstdio>

#include "brelo/classifier.h"
#include "brelo/prepare.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE\n", argv[0]);
        return 1;
    }
    const brelo::preparedImage image = brelo::prepare(argv[1]);  // brelo-prep's defaults
    if (!image.ok()) {
        std::fprintf(stderr, "Error: %s\n", image.error.c_str());
        return 2;
    }
    brelo::classifier network;  // the installed parameters; classifierOptions::model for a file of yours
    const brelo::classification result = network.classify(image.values);
    if (!result.ok()) {
        std::fprintf(stderr, "Error: %s\n", result.error.c_str());
        return 2;
    }
    std::printf("%s: %g %g %g\n", argv[1], double(result.probabilities[0]), double(result.probabilities[1]),
                double(result.probabilities[2]));
    return 0;
}
