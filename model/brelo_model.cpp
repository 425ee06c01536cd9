#include "brelo_model.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "brelo/classifier.h"
#include "classify_observed.h"
#include "core/tensor"
#include "network_graph.h"
#include "picture_signature.h"
#include "run_profile.h"

using namespace vetra;

namespace {

typedef brelo::runProfile::clock clock_type;

// The clock only when a profile is wanted.
clock_type::time_point timeIf(const std::unique_ptr<brelo::runProfile>& profile) {
    return profile ? clock_type::now() : clock_type::time_point();
}

// Storage for the data file's values; none when memory has run out, which
// the caller says in its own words.
tensor<float> inputTensor() {
    vetra::firstErrorSink quiet;
    vetra::reportScope scope(quiet);
    return tensor<float>(brelo::networkInputShape(), "", INIT_NONE);
}

// "; it is a PNG picture: ..." when a regular file starts as one: brelo
// reads numbers, and brelo-classify the pictures people give it by mistake.
// A stream is not read again, its bytes are gone.
std::string pictureHint(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    unsigned char head[12] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const brelo::pictureFormat format = brelo::pictureFormatOf(head, size_t(file.gcount()));
    if (format == brelo::pictureFormat::none) return "";
    return std::string("; it is a ") + brelo::pictureFormatName(format) +
           " picture: brelo-classify classifies pictures";
}

}  // namespace

int brelo_model(const std::string& path, const brelo::programSettings& settings) {
    const std::string& profilePath = settings.profile;
    // Before the data file is read, so that the helper making the run's pages
    // resident gets a head start.
    // Every node output kept until the run ends, none's storage reused.
    brelo::classifierOptions options = settings.classifier();
    options.keepEveryOutput = true;
    brelo::classifier network(options);
    std::unique_ptr<brelo::runProfile> profile(
        profilePath.empty() ? nullptr : new brelo::runProfile(brelo::runContextOf(network)));
    tensor<float> input = inputTensor();
    if (input.data() == nullptr) {
        reportError("out of memory: no room for the input's " + std::to_string(input.length()) + " values.");
        return 2;
    }
    const clock_type::time_point readStart = timeIf(profile);
    readOutcome outcome = input.readValues(path);
    if (!outcome.opened || outcome.ioError) return 2;
    if (outcome.stored < input.length()) {
        reportError("data file " + path + " holds " + std::to_string(outcome.stored) + " numbers, " +
                    std::to_string(input.length()) + " are needed" + pictureHint(path) + ".");
        return 2;
    }
    const clock_type::time_point runStart = timeIf(profile);
    if (profile) profile->addPhase("read input", readStart, runStart, path);
    const brelo::classification result = brelo::classifyObserved(network, input.data(), input.length(), profile.get());
    if (!result.ok()) {
        reportError(result.error);
        return 2;
    }
    const clock_type::time_point writeStart = timeIf(profile);
    std::array<float, 3> probabilities = result.probabilities;
    if (!tensor<float>(probabilities.data(), {1, probabilities.size()}, "").write("dense.out")) return 2;
    // Nothing reads the outputs now: the process's exit frees them faster.
    brelo::leaveStorageToExit(network);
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
