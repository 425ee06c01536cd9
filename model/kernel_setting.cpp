#include "kernel_setting.h"

#include <cstdlib>
#include <iostream>

#include "operators/detail/kernels/kernel_config.h"

namespace brelo {

bool isaSetting(const char* value, vetra::kernels::isaLevel& level) {
    const vetra::kernels::isaLevel best = vetra::kernels::supportedIsa();
    vetra::kernels::isaLevel asked = best;
    if (value != nullptr && !vetra::kernels::isaFromName(value, asked)) return false;
    level = asked < best ? asked : best;
    return true;
}

bool applyKernelSetting() {
    const char* isa = std::getenv("BRELO_ISA");
    vetra::kernels::isaLevel level;
    if (!isaSetting(isa, level)) {
        std::cerr << "Error: BRELO_ISA must be scalar, avx2 or avx512, not \"" << isa << "\"." << std::endl;
        return false;
    }
    vetra::kernels::chooseKernels(level, std::getenv("BRELO_REFERENCE") == nullptr);
    return true;
}

}  // namespace brelo
