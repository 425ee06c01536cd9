#include "kernel_setting.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "operators/detail/kernels/kernel_config.h"

namespace brelo {

bool isaSetting(const char* value, vetra::kernels::isaLevel& level) {
    vetra::kernels::isaLevel asked = vetra::kernels::supportedIsa();
    if (value != nullptr && !vetra::kernels::isaFromName(value, asked)) return false;
    level = vetra::kernels::supportedIsaUpTo(asked);
    return true;
}

bool arithmeticSetting(const char* value, vetra::kernels::arithmetic& arith) {
    arith = vetra::kernels::ARITH_EXACT;
    return value == nullptr || vetra::kernels::arithmeticFromName(value, arith);
}

bool applyKernelSetting() {
    const char* isa = std::getenv("BRELO_ISA");
    vetra::kernels::isaLevel level;
    if (!isaSetting(isa, level)) {
        std::cerr << "Error: BRELO_ISA must be scalar, avx2, avx512 or neon, not \"" << isa << "\"." << std::endl;
        return false;
    }
    const char* arithmeticName = std::getenv("BRELO_ARITHMETIC");
    vetra::kernels::arithmetic arith;
    if (!arithmeticSetting(arithmeticName, arith)) {
        std::cerr << "Error: BRELO_ARITHMETIC must be exact or fused, not \"" << arithmeticName << "\"." << std::endl;
        return false;
    }
    // Only 1 asks for the plain loops: a value meant as off must not cost the
    // fast kernels, and a typo is refused rather than guessed.
    const char* reference = std::getenv("BRELO_REFERENCE");
    if (reference != nullptr && std::strcmp(reference, "0") != 0 && std::strcmp(reference, "1") != 0) {
        std::cerr << "Error: BRELO_REFERENCE must be 0 or 1, not \"" << reference << "\"." << std::endl;
        return false;
    }
    vetra::kernels::chooseKernels(level, reference == nullptr || std::strcmp(reference, "0") == 0, arith);
    return true;
}

}  // namespace brelo
