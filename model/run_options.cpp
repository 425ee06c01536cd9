#include "run_options.h"

#include <stdexcept>

namespace brelo {

vetra::kernels::kernelConfig kernelTableOf(const classifierOptions& options) {
    vetra::kernels::isaLevel level;
    switch (options.level) {
        case kernelLevel::scalar: level = vetra::kernels::ISA_SCALAR; break;
        case kernelLevel::avx2: level = vetra::kernels::ISA_AVX2; break;
        case kernelLevel::avx512: level = vetra::kernels::ISA_AVX512; break;
        case kernelLevel::neon: level = vetra::kernels::ISA_NEON; break;
        case kernelLevel::best: level = vetra::kernels::supportedIsa(); break;
        default: throw std::invalid_argument("the kernel level is none of scalar, avx2, avx512, neon and best.");
    }
    vetra::kernels::arithmetic arith;
    switch (options.arithmetic) {
        case sumArithmetic::exact: arith = vetra::kernels::ARITH_EXACT; break;
        case sumArithmetic::fused: arith = vetra::kernels::ARITH_FUSED; break;
        default: throw std::invalid_argument("the arithmetic is neither exact nor fused.");
    }
    return vetra::kernels::processorTable(level, arith, !options.reference);
}

std::unique_ptr<vetra::runContext> makeRunContext(const classifierOptions& options,
                                                  vetra::threading::threadPool* shared, vetra::reportSink& sink) {
    const vetra::kernels::kernelConfig table = kernelTableOf(options);
    if (shared) return std::unique_ptr<vetra::runContext>(new vetra::runContext(table, *shared, sink));
    return std::unique_ptr<vetra::runContext>(new vetra::runContext(table, options.threads, sink));
}

}  // namespace brelo
