#include "brelo_model.h"

#include <string>

#include "core/tensor"
#include "embeddedParameters.h"
#include "networkGraph.h"
#include "networkRun.h"

using namespace vetra;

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
    // Locals go in reverse: the run's outputs and operators, then the
    // parameter views, then the input.
    brelo::parameterSet parameters = brelo::embeddedParameters();
    brelo::networkRun run(brelo::networkNodes(), parameters, input);
    run.execute();
    // Results computed around storage that could not be allocated (each
    // failure already reported) are no classification.
    if (allocationFailed()) {
        reportError("out of memory: the network could not be evaluated, no result written.");
        return 2;
    }
    return run.result().write("dense.out") ? 0 : 2;
}
