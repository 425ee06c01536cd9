// The programs' settings: BRELO_ISA lowers the level but never raises it
// nor crosses to another architecture's levels, and refuses every other
// spelling; BRELO_ARITHMETIC names exact or fused; BRELO_REFERENCE leaves the
// plain loops only; BRELO_THREADS and BRELO_PROFILE are read with them; a
// refused value gives its one sentence and changes nothing; the table the
// settings ask for is the one a classifier of them runs.
#include <cstdlib>

#include <gtest/gtest.h>

#include "kernel_configs.h"
#include "program_settings.h"
#include "run_options.h"

using namespace vetra;

TEST(KernelSetting, IsaLowersButNeverRaisesTheLevel) {
    const kernels::isaLevel best = kernels::supportedIsa();
    const bool avx2 = kernels::isaSupported(kernels::ISA_AVX2), avx512 = kernels::isaSupported(kernels::ISA_AVX512),
               neon = kernels::isaSupported(kernels::ISA_NEON);
    const kernels::isaLevel x86Best = avx512 ? kernels::ISA_AVX512 : avx2 ? kernels::ISA_AVX2 : kernels::ISA_SCALAR;
    const struct {
        const char* text;
        kernels::isaLevel level;
        bool known;
    } cases[] = {{"scalar", kernels::ISA_SCALAR, true},
                 {"avx2", avx2 ? kernels::ISA_AVX2 : kernels::ISA_SCALAR, true},
                 {"avx512", x86Best, true},
                 {"neon", neon ? kernels::ISA_NEON : kernels::ISA_SCALAR, true},
                 {nullptr, best, true},
                 {"sse9", best, false},
                 {"AVX2", best, false},
                 {"NEON", best, false},
                 {"", best, false},
                 {"avx2 ", best, false}};
    for (const auto& c : cases) {
        kernels::isaLevel level = kernels::isaLevel(-1);
        EXPECT_EQ(brelo::isaSetting(c.text, level), c.known) << '"' << (c.text ? c.text : "(unset)") << '"';
        if (c.known) {
            EXPECT_EQ(level, c.level) << (c.text ? c.text : "(unset)");
        }
    }
    // A table asked of the processor runs a level it has, of its own architecture.
    for (kernels::isaLevel level : {kernels::ISA_AVX2, kernels::ISA_AVX512, kernels::ISA_NEON})
        EXPECT_TRUE(kernels::isaSupported(kernels::processorTable(level, kernels::ARITH_EXACT, true).isa))
            << kernels::isaName(level);
    EXPECT_EQ(kernels::processorTable(kernels::ISA_AVX512, kernels::ARITH_EXACT, true).isa, x86Best);
    EXPECT_FALSE(neon && avx2);
    // A classifier asked for nothing runs the processor's best.
    EXPECT_EQ(brelo::kernelTableOf(brelo::classifierOptions()).isa, best);
#if defined(__aarch64__)
    EXPECT_EQ(best, kernels::ISA_NEON);
#endif
}

TEST(KernelSetting, ArithmeticNamesOneOrIsRefused) {
    const struct {
        const char* text;
        kernels::arithmetic arith;
        bool known;
    } cases[] = {{"exact", kernels::ARITH_EXACT, true},  {"fused", kernels::ARITH_FUSED, true},
                 {nullptr, kernels::ARITH_EXACT, true},  {"FUSED", kernels::ARITH_EXACT, false},
                 {"fma", kernels::ARITH_EXACT, false},   {"", kernels::ARITH_EXACT, false},
                 {"fused ", kernels::ARITH_EXACT, false}};
    for (const auto& c : cases) {
        kernels::arithmetic arith = kernels::arithmetic(-1);
        EXPECT_EQ(brelo::arithmeticSetting(c.text, arith), c.known) << '"' << (c.text ? c.text : "(unset)") << '"';
        if (c.known) {
            EXPECT_EQ(arith, c.arith) << (c.text ? c.text : "(unset)");
        }
    }
}

TEST(KernelSetting, TheEnvironmentChoosesTheKernels) {
    const char* names[] = {"BRELO_ISA", "BRELO_ARITHMETIC", "BRELO_REFERENCE", "BRELO_THREADS", "BRELO_PROFILE"};
    for (const char* name : names) unsetenv(name);
    const struct {
        std::vector<std::pair<const char*, const char*>> set;
        const char* error;  // nullptr: taken
        kernels::isaLevel isa;
        kernels::arithmetic arith;
        bool fast;
        int threads;
    } cases[] = {
        {{}, nullptr, kernels::supportedIsa(), kernels::ARITH_EXACT, true, 0},
        {{{"BRELO_ISA", "scalar"}, {"BRELO_REFERENCE", "1"}},
         nullptr,
         kernels::ISA_SCALAR,
         kernels::ARITH_EXACT,
         false,
         0},
        {{{"BRELO_ISA", "scalar"}, {"BRELO_REFERENCE", "0"}},
         nullptr,
         kernels::ISA_SCALAR,
         kernels::ARITH_EXACT,
         true,
         0},
        {{{"BRELO_ARITHMETIC", "fused"}, {"BRELO_THREADS", "3"}},
         nullptr,
         kernels::supportedIsa(),
         kernels::ARITH_FUSED,
         true,
         3},
        {{{"BRELO_ISA", "avx3"}}, "BRELO_ISA must be scalar, avx2, avx512 or neon, not \"avx3\".", {}, {}, {}, 0},
        {{{"BRELO_ARITHMETIC", "fma"}}, "BRELO_ARITHMETIC must be exact or fused, not \"fma\".", {}, {}, {}, 0},
        {{{"BRELO_REFERENCE", "yes"}}, "BRELO_REFERENCE must be 0 or 1, not \"yes\".", {}, {}, {}, 0},
        {{{"BRELO_THREADS", "0"}}, "BRELO_THREADS must be 1 to 1024 or auto, not \"0\".", {}, {}, {}, 0},
        // The first refused, in the order the header gives, is the one told.
        {{{"BRELO_THREADS", "x"}, {"BRELO_ISA", "sse"}},
         "BRELO_ISA must be scalar, avx2, avx512 or neon, not \"sse\".",
         {},
         {},
         {},
         0},
    };
    for (const auto& c : cases) {
        for (const auto& variable : c.set) setenv(variable.first, variable.second, 1);
        brelo::programSettings settings;
        settings.threads = 99;
        std::string error;
        const bool taken = brelo::readSettings(settings, error);
        for (const auto& variable : c.set) unsetenv(variable.first);
        const std::string what = c.set.empty() ? std::string("(nothing set)") : c.set[0].first;
        if (c.error) {
            EXPECT_FALSE(taken) << what;
            EXPECT_EQ(error, c.error) << what;
            EXPECT_EQ(settings.threads, 99) << "a refused value changes nothing: " << what;
            continue;
        }
        ASSERT_TRUE(taken) << what << ": " << error;
        EXPECT_EQ(settings.threads, c.threads) << what;
        const kernels::kernelConfig k = brelo::kernelTableOf(settings.classifier());
        EXPECT_EQ(k.isa, c.isa) << what;
        EXPECT_EQ(k.arith, c.arith) << what;
        EXPECT_EQ(k.fast, c.fast) << what;
        EXPECT_TRUE(
            testing_support::sameKernels(k, kernels::kernelTable(c.isa, kernels::detectCoreFamily(), c.arith, c.fast)))
            << what;
    }
    setenv("BRELO_PROFILE", "trace.json", 1);
    brelo::programSettings settings;
    std::string error;
    EXPECT_TRUE(brelo::readSettings(settings, error));
    unsetenv("BRELO_PROFILE");
    EXPECT_EQ(settings.profile, "trace.json");
    EXPECT_EQ(settings.classifier(5).threads, 5) << "BRELO_THREADS unset leaves the program its default";
}
