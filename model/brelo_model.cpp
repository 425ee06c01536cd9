#include "brelo_model.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/tensor"
#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "run_profile.h"
#include "run_storage.h"

using namespace vetra;

namespace {

typedef brelo::runProfile::clock clock_type;

// The clock only when a profile is wanted.
clock_type::time_point timeIf(const std::unique_ptr<brelo::runProfile>& profile) {
    return profile ? clock_type::now() : clock_type::time_point();
}

}  // namespace

int brelo_model(int, char** argv) {
    const std::string profilePath = brelo::profileRequest();
    std::unique_ptr<brelo::runProfile> profile(profilePath.empty() ? nullptr : new brelo::runProfile);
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
    const clock_type::time_point readStart = timeIf(profile);
    readOutcome outcome = input.readValues(path);
    if (!outcome.opened || outcome.ioError) return 2;
    if (outcome.stored < input.length()) {
        reportError("data file " + path + " holds " + std::to_string(outcome.stored) + " numbers, " +
                    std::to_string(input.length()) + " are needed.");
        return 2;
    }
    const clock_type::time_point runStart = timeIf(profile);
    if (profile) profile->addPhase("read input", readStart, runStart, path);
    brelo::networkRun run(brelo::networkNodes(), parameters, input, &storage);
    run.execute(profile.get());
    // Results computed around storage that could not be allocated (each
    // failure already reported) are no classification.
    if (allocationFailed()) {
        reportError("out of memory: the network could not be evaluated, no result written.");
        return 2;
    }
    const clock_type::time_point writeStart = timeIf(profile);
    if (!run.result().write("dense.out")) return 2;
    // Nothing reads the outputs now: the process's exit frees them faster.
    if (storage.arena()) storage.arena()->leaveMappingToExit();
    if (profile) {
        profile->addPhase("network", runStart, writeStart, "");
        profile->addPhase("write output", writeStart, clock_type::now(), "dense.out");
        // The classification stands; a profile that cannot be written only says so.
        if (!profile->write(profilePath))
            std::cerr << "Warn: Could not write profile file " << profilePath << ": " << std::strerror(errno) << "."
                      << std::endl;
    }
    return 0;
}
