// The driver's input path: a {1, 256, 256, 3} tensor read from a data file,
// with a count check that decides between a run and an error. The first byte
// sets how often the rest is repeated (1 to 2^18 times, at most 1 MiB), so
// that small inputs still reach files that fill the tensor, overfill it and
// cross the reader's buffer boundaries anywhere.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/tensor"
#include "fuzz_support.h"

using namespace vetra;
using fuzzing::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string unit(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t repeats = size_t(1) << (data[0] % 19);
    if (!unit.empty()) repeats = std::max<size_t>(1, std::min(repeats, (size_t(1) << 20) / unit.size()));
    std::string text;
    text.reserve(unit.size() * repeats);
    for (size_t i = 0; i < repeats; ++i) text += unit;

    fuzzing::memoryFile file(text);
    tensor<float> input({1, 256, 256, 3}, "", INIT_NONE);
    check(input.data() != nullptr, "input storage");
    readOutcome outcome = input.readValues(file.path());
    check(outcome.opened && !outcome.ioError, "the data file opens and reads");

    const std::vector<float> reference = fuzzing::streamValues<float>(text, input.length());
    check(outcome.stored == reference.size(), "as many values as the stream reads");
    check(fuzzing::sameBits(input.data(), reference.data(), reference.size()), "the stream's values");
    // The driver runs the network only on a full tensor.
    const bool runs = outcome.stored >= input.length();
    check(runs == (reference.size() == input.length()), "a run exactly when the stream fills the input");
    return 0;
}
