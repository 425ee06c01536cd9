#pragma once

// The environment the programs take, read here and nowhere else:
//   BRELO_THREADS     1 to 1024 threads, or auto for as many as the CPUs the
//                     process may use; unset leaves the program its default.
//   BRELO_ISA         scalar, avx2, avx512 or neon lowers the kernels'
//                     instruction-set level (never above what the processor
//                     has, nor to another architecture's: avx512 gives avx2
//                     or scalar, neon scalar).
//   BRELO_ARITHMETIC  exact (unset) or fused: how Conv and MatMul form their
//                     product-sums.
//   BRELO_REFERENCE   1 runs the plain loops only; 0 or unset the fast
//                     kernels.
//   BRELO_PROFILE     a file for a trace of the run (brelo only).

#include <string>

#include "brelo/classifier.h"
#include "operators/detail/kernels/arithmetic.h"
#include "operators/detail/kernels/isa_level.h"

namespace brelo {

struct programSettings {
    int threads = 0;  // 0: BRELO_THREADS unset
    kernelLevel level = kernelLevel::best;
    sumArithmetic arithmetic = sumArithmetic::exact;
    bool reference = false;
    std::string profile;  // "" when unset or empty

    // The classifier these settings ask for, on unsetThreads threads when
    // BRELO_THREADS is unset.
    classifierOptions classifier(int unsetThreads = 1) const;
};

// Reads every setting. The first value refused, in the order above, gives
// false and its one sentence in error (without "Error: "), and nothing is
// read after it.
bool readSettings(programSettings& settings, std::string& error);

// readSettings, with its sentence as one "Error:" line on standard error.
bool readSettingsOrSay(programSettings& settings);

// Whether value (null when unset) is a BRELO_ISA the programs take; level is
// then the level it gives on this processor.
bool isaSetting(const char* value, vetra::kernels::isaLevel& level);

// Whether value (null when unset) is a BRELO_ARITHMETIC the programs take;
// arith is then the arithmetic it names.
bool arithmeticSetting(const char* value, vetra::kernels::arithmetic& arith);

// The count a BRELO_THREADS value asks for (null: 1), or 0 for any value
// that is none of those.
int threadCountSetting(const char* value);

}  // namespace brelo
