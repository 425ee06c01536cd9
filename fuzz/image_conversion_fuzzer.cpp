// brelo-prep's whole conversion path on any bytes: decoding (every format),
// compositing, resizing and scaling, as the executable runs it, writing
// skipped. One process converts input after input, so a decoder that keeps
// state from one image into the next shows. The fit alternates with the
// input's length. Each input converts or is refused within the executable's
// bound of CPU time, sanitizers and all: a slow unit is a failure.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "fuzz_support.h"
#include "scale_values.h"

using fuzzing::check;

namespace {

// Checked without tracing its comparisons, which would steer the fuzzer
// nowhere and cost more than the conversion.
template <typename T>
__attribute__((no_sanitize("coverage"))) bool allWithin(const std::vector<T>& values, double low, double high) {
    bool within = true;
    for (T v : values) within &= v >= low && v <= high;
    return within;
}

constexpr double maxCpuSeconds = 2.0;

double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prep::memorySource source(data, size);
    // Smaller than the executable's, so that each input takes milliseconds;
    // the checks against them are the same code.
    prep::imageLimits limits;
    limits.maxPixels = 4 << 20;
    limits.maxWholePictureBytes = size_t(32) << 20;
    const prep::fitMode fit = size % 2 ? prep::fitMode::crop : prep::fitMode::stretch;
    const double started = threadCpuSeconds();
    prep::conversionOutcome outcome = prep::convertImage(source, "image", fit, prep::rgbColour{10, 200, 30}, limits);
    check(threadCpuSeconds() - started < maxCpuSeconds, "converted or refused within 2 s of CPU");
    if (outcome.status != prep::decodeStatus::ok) {
        check(outcome.pixels.empty(), "no pixels after a failure");
        check(outcome.message.rfind("image ", 0) == 0 || outcome.message.rfind("cannot read image: ", 0) == 0,
              "a failure names the image");
        check(outcome.message.find('\n') == std::string::npos && outcome.message.back() == '.',
              "a failure is one sentence");
        return 0;
    }
    check(outcome.message.empty(), "no message on success");
    check(outcome.pixels.size() == size_t(prep::inputSide) * prep::inputSide * 3, "a full input");
    check(allWithin(outcome.pixels, -1e-9, 255 + 1e-9), "colour values within 0..255");
    check(allWithin(prep::scaleValues(outcome.pixels, prep::valueScale::signedUnit), -1, 1),
          "scaled values within -1..1");
    return 0;
}
