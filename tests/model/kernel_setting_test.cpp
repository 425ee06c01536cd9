// The programs' kernel settings: BRELO_ISA lowers the level but never raises
// it nor crosses to another architecture's levels, and refuses every other
// spelling; BRELO_ARITHMETIC names exact or
// fused; BRELO_REFERENCE leaves the plain loops only; a refused value changes
// nothing.
#include <cstdlib>

#include <gtest/gtest.h>

#include "../kernel_configs.h"
#include "kernel_setting.h"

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
    // Tests and benchmarks asking for a level the processor lacks are refused.
    testing_support::configRestorer restore;
    for (kernels::isaLevel level : {kernels::ISA_AVX2, kernels::ISA_AVX512, kernels::ISA_NEON})
        EXPECT_EQ(kernels::setActiveIsa(level), kernels::isaSupported(level)) << kernels::isaName(level);
    // One architecture's levels, or the other's.
    EXPECT_FALSE(neon && avx2);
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
    testing_support::configRestorer restore;
    setenv("BRELO_ISA", "scalar", 1);
    setenv("BRELO_REFERENCE", "1", 1);
    ASSERT_TRUE(brelo::applyKernelSetting());
    EXPECT_EQ(kernels::activeKernels().isa, kernels::ISA_SCALAR);
    EXPECT_FALSE(kernels::activeKernels().fast);
    unsetenv("BRELO_REFERENCE");
    ASSERT_TRUE(brelo::applyKernelSetting());
    EXPECT_TRUE(kernels::activeKernels().fast);
    setenv("BRELO_ISA", "avx3", 1);
    EXPECT_FALSE(brelo::applyKernelSetting());
    EXPECT_EQ(kernels::activeKernels().isa, kernels::ISA_SCALAR) << "a refused value changes nothing";
    unsetenv("BRELO_ISA");
    setenv("BRELO_ARITHMETIC", "fused", 1);
    ASSERT_TRUE(brelo::applyKernelSetting());
    EXPECT_EQ(kernels::activeKernels().isa, kernels::supportedIsa());
    EXPECT_EQ(kernels::activeKernels().arith, kernels::ARITH_FUSED);
    unsetenv("BRELO_ARITHMETIC");
    ASSERT_TRUE(brelo::applyKernelSetting());
    EXPECT_EQ(kernels::activeKernels().arith, kernels::ARITH_EXACT);
}
