#include "program_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/detail/available_cpus.h"
#include "core/detail/thread_pool.h"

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

int threadCountSetting(const char* value) {
    if (value == nullptr) return 1;
    if (std::strcmp(value, "auto") == 0) return std::min(vetra::availableCpus(), vetra::maxThreadCount);
    // Digits only: no sign, no blanks, nothing after.
    long n = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        if (n > vetra::maxThreadCount) return 0;
    }
    return n >= 1 ? int(n) : 0;
}

namespace {

std::string refusal(const char* name, const std::string& allowed, const char* value) {
    return std::string(name) + " must be " + allowed + ", not \"" + value + "\".";
}

}  // namespace

bool readSettings(programSettings& settings, std::string& error) {
    const char* isa = std::getenv("BRELO_ISA");
    vetra::kernels::isaLevel level;
    if (!isaSetting(isa, level)) return error = refusal("BRELO_ISA", "scalar, avx2, avx512 or neon", isa), false;
    const char* arithmeticName = std::getenv("BRELO_ARITHMETIC");
    vetra::kernels::arithmetic arith;
    if (!arithmeticSetting(arithmeticName, arith))
        return error = refusal("BRELO_ARITHMETIC", "exact or fused", arithmeticName), false;
    // Only 1 asks for the plain loops: a value meant as off must not cost the
    // fast kernels, and a typo is refused rather than guessed.
    const char* reference = std::getenv("BRELO_REFERENCE");
    if (reference != nullptr && std::strcmp(reference, "0") != 0 && std::strcmp(reference, "1") != 0)
        return error = refusal("BRELO_REFERENCE", "0 or 1", reference), false;
    const char* threads = std::getenv("BRELO_THREADS");
    if (threads != nullptr && threadCountSetting(threads) == 0)
        return error = refusal("BRELO_THREADS", "1 to " + std::to_string(vetra::maxThreadCount) + " or auto", threads),
               false;
    const char* profile = std::getenv("BRELO_PROFILE");
    settings.threads = threads ? threadCountSetting(threads) : 0;
    static_assert(int(kernelLevel::neon) == vetra::kernels::ISA_NEON, "kernelLevel names the isaLevels in order");
    settings.level = kernelLevel(level);
    settings.arithmetic = arith == vetra::kernels::ARITH_FUSED ? sumArithmetic::fused : sumArithmetic::exact;
    settings.reference = reference != nullptr && std::strcmp(reference, "1") == 0;
    settings.profile = profile ? profile : "";
    return true;
}

bool readSettingsOrSay(programSettings& settings) {
    std::string error;
    if (readSettings(settings, error)) return true;
    std::cerr << "Error: " << error << std::endl;
    return false;
}

classifierOptions programSettings::classifier(int unsetThreads) const {
    classifierOptions options;
    options.threads = threads != 0 ? threads : unsetThreads;
    options.level = level;
    options.arithmetic = arithmetic;
    options.reference = reference;
    return options;
}

}  // namespace brelo
