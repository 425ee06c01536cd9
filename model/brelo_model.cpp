#include "brelo_model.h"

#include <string>

#include "core/tensor"

using namespace vetra;

// Stand-in network until the real graph lands: three equal probabilities.
int brelo_model(int, char** argv) {
    const std::string path = argv[1];
    tensor<float> input({1, 256, 256, 3}, "", INIT_NONE);
    if (input.data() == nullptr) return 2;  // the constructor has said why
    readOutcome outcome = input.readValues(path);
    if (!outcome.opened || outcome.ioError) return 2;
    if (outcome.stored < input.length()) {
        reportError("data file " + path + " holds " + std::to_string(outcome.stored) + " numbers, " +
                    std::to_string(input.length()) + " are needed.");
        return 2;
    }
    tensor<float> result({1, 3}, "", INIT_VALUE, 1.0f / 3.0f);
    return result.write("dense.out") ? 0 : 2;
}
