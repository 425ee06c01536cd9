#pragma once

// Per-layer factors of the stand-in set, in millionths, as printed by
// calibrate_standin on the sample input: each normalisation scale brings its
// layer's output to a root-mean-square of 1 (0.5 for the residual branches
// of blocks 5 to 12), the dense factor the class scores to 1. To redo it:
//   cmake --build build --target calibrate_standin
//   build/tools/params/calibrate_standin build/sample.txt table.txt
// and paste table.txt below; the blob's SHA-256 pin changes with it.

#include <cstdint>
#include <map>
#include <string>

namespace brelo {
namespace standin {

inline const std::map<std::string, int64_t>& calibratedFactors() {
    static const std::map<std::string, int64_t> table = {
        {"dense_kernel_0", 996430}, {"scale", 758043},   {"scale1", 353196},  {"scale10", 761713}, {"scale11", 421902},
        {"scale12", 740173},        {"scale13", 344724}, {"scale14", 330655}, {"scale15", 735970}, {"scale16", 327066},
        {"scale17", 349757},        {"scale18", 762998}, {"scale19", 361053}, {"scale2", 350224},  {"scale20", 378387},
        {"scale21", 703454},        {"scale22", 476894}, {"scale23", 343831}, {"scale24", 698316}, {"scale25", 770559},
        {"scale26", 335056},        {"scale27", 800518}, {"scale28", 404145}, {"scale29", 499008}, {"scale3", 717329},
        {"scale30", 426543},        {"scale31", 377019}, {"scale32", 692118}, {"scale33", 461993}, {"scale34", 935430},
        {"scale35", 415969},        {"scale36", 766172}, {"scale37", 899670}, {"scale38", 724335}, {"scale39", 1701180},
        {"scale4", 378077},         {"scale5", 339473},  {"scale6", 318097},  {"scale7", 352679},  {"scale8", 757078},
        {"scale9", 379087},
    };
    return table;
}

}  // namespace standin
}  // namespace brelo
