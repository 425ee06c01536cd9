// The installed classifier on a data file: prints the probabilities as
// brelo writes dense.out, so that the test can compare the two byte for byte.
#include <cstdio>
#include <fstream>
#include <vector>

#include "brelo/classifier.h"

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    std::ifstream in(argv[1]);
    std::vector<float> values;
    for (float v; values.size() < brelo::classifier::inputLength && in >> v;) values.push_back(v);
    brelo::classifier network;
    // Twice: a classifier is built to be called again.
    brelo::classification first = network.classify(values), result = network.classify(values);
    if (!result.ok()) {
        std::fprintf(stderr, "Error: %s\n", result.error.c_str());
        return 2;
    }
    if (first.probabilities != result.probabilities) return 3;
    std::printf("%g %g %g", double(result.probabilities[0]), double(result.probabilities[1]),
                double(result.probabilities[2]));
    return 0;
}
