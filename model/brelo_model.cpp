#include "brelo_model.h"

#include <string>

#include "core/tensor"
#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "run_storage.h"

using namespace vetra;

int brelo_model(int, char** argv) {
    // Locals go in reverse: the run's outputs and operators (dense.out is
    // written before), the input, the storage with the outputs' arena, the
    // parameter views.
    brelo::parameterSet parameters = brelo::embeddedParameters();
    // Before the data file is read, so that the helper making the run's pages
    // resident gets a head start.
    brelo::runStorage storage(brelo::runStorageBytes, brelo::parameterReads(brelo::networkNodes(), parameters));
    const std::string path = argv[1];
    tensor<float> input(brelo::networkInputShape(), "", INIT_NONE);
    if (input.data() == nullptr) return 2;  // the constructor has said why
    readOutcome outcome = input.readValues(path);
    if (!outcome.opened || outcome.ioError) return 2;
    if (outcome.stored < input.length()) {
        reportError("data file " + path + " holds " + std::to_string(outcome.stored) + " numbers, " +
                    std::to_string(input.length()) + " are needed.");
        return 2;
    }
    brelo::networkRun run(brelo::networkNodes(), parameters, input, &storage);
    run.execute();
    // Results computed around storage that could not be allocated (each
    // failure already reported) are no classification.
    if (allocationFailed()) {
        reportError("out of memory: the network could not be evaluated, no result written.");
        return 2;
    }
    return run.result().write("dense.out") ? 0 : 2;
}
