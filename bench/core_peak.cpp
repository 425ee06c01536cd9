// One core's peaks for what the convolution kernels do per term, at each
// vector level the processor has and in both arithmetics (exact: a
// multiplication, then a separate addition; fused: one fused multiply-add):
//   register: ten independent accumulators (twenty on NEON, where four pipes
//     with a latency of four cycles need sixteen) with every operand in a
//     register and no load, written in assembly so that nothing spills and no
//     product is shared or hoisted: the most the arithmetic units give;
//   tile: the pointwise kernel's own register tile of the kernel table
//     (shape and operand form named), summing 256 terms from panels that
//     stay in L1, the most the kernel gives with its operands loaded.
// Prints "peak LEVEL ARITHMETIC register G tile G SHAPE FORM" per pair, then
// "peak_gflops G WIDTH" (the active level's exact register peak, as before)
// and "kernels LEVEL FAMILY", the level as BRELO_ISA leaves it for the
// programs. The best of three runs of each.
#include <chrono>
#include <cstdio>
#include <vector>

#include "program_settings.h"
#include "run_options.h"
#include "operators/detail/kernels/kernel_config.h"

namespace {

namespace kernels = vetra::kernels;

typedef std::chrono::steady_clock clock_type;

constexpr long steps = 20000000;
constexpr int chains = 10;

double seconds(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Ten accumulators (registers 0 to 9), operands in 10 and 11, products in 12
// to 15 in turn; the accumulators start at 0 and the operands at 1, so the
// sums stay ordinary numbers.
#define TEN(M) \
    M(0, "12") M(1, "13") M(2, "14") M(3, "15") M(4, "12") M(5, "13") M(6, "14") M(7, "15") M(8, "12") M(9, "13")
// clang-format off
#define ZERO_YMM(I, T) "vxorps %%ymm" #I ", %%ymm" #I ", %%ymm" #I "\n"
#define MUL_ADD_YMM(I, T) "vmulps %%ymm10, %%ymm11, %%ymm" T "\n" "vaddps %%ymm" T ", %%ymm" #I ", %%ymm" #I "\n"
#define FMA_YMM(I, T) "vfmadd231ps %%ymm10, %%ymm11, %%ymm" #I "\n"
#define ZERO_ZMM(I, T) "vxorps %%zmm" #I ", %%zmm" #I ", %%zmm" #I "\n"
#define MUL_ADD_ZMM(I, T) "vmulps %%zmm10, %%zmm11, %%zmm" T "\n" "vaddps %%zmm" T ", %%zmm" #I ", %%zmm" #I "\n"
#define FMA_ZMM(I, T) "vfmadd231ps %%zmm10, %%zmm11, %%zmm" #I "\n"
#define ZERO_XMM(I, T) "xorps %%xmm" #I ", %%xmm" #I "\n"
#define MUL_ADD_XMM(I, T) "movaps %%xmm10, %%xmm" T "\n" "mulps %%xmm11, %%xmm" T "\n" "addps %%xmm" T ", %%xmm" #I "\n"
// clang-format on

#define VECTOR_CLOBBERS                                                                                        \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
        "xmm13", "xmm14", "xmm15", "cc"

const float one = 1.0f;

#if VETRA_NEON
// Twenty chains on NEON's 128-bit registers v0 to v19, operands in v20 and
// v21, products in v22 to v25 in turn. Both levels' exact kernels compile to
// these; the scalar level's fused ones call std::fma.
constexpr int neonChains = 20;
// clang-format off
#define TWENTY(M) \
    M(0, "22") M(1, "23") M(2, "24") M(3, "25") M(4, "22") M(5, "23") M(6, "24") M(7, "25") M(8, "22") M(9, "23") \
    M(10, "24") M(11, "25") M(12, "22") M(13, "23") M(14, "24") M(15, "25") M(16, "22") M(17, "23") M(18, "24") M(19, "25")
#define ZERO_Q(I, T) "movi v" #I ".4s, #0\n"
#define MUL_ADD_Q(I, T) "fmul v" T ".4s, v20.4s, v21.4s\n" "fadd v" #I ".4s, v" #I ".4s, v" T ".4s\n"
#define FMA_Q(I, T) "fmla v" #I ".4s, v20.4s, v21.4s\n"
// clang-format on
#define NEON_CLOBBERS                                                                                            \
    "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16", \
        "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "cc"

long registerLoopNeon(bool fused) {
    long n = steps;
    if (fused)
        __asm__ volatile(
            TWENTY(ZERO_Q) "ld1r {v20.4s}, [%1]\nld1r {v21.4s}, [%1]\n1:\n" TWENTY(FMA_Q) "subs %0, %0, #1\nb.ne 1b\n"
            : "+r"(n)
            : "r"(&one)
            : NEON_CLOBBERS);
    else
        __asm__ volatile(TWENTY(ZERO_Q) "ld1r {v20.4s}, [%1]\nld1r {v21.4s}, [%1]\n1:\n" TWENTY(
                             MUL_ADD_Q) "subs %0, %0, #1\nb.ne 1b\n"
                         : "+r"(n)
                         : "r"(&one)
                         : NEON_CLOBBERS);
    return n;
}
#endif

#if VETRA_X86
VETRA_AVX2_TARGET long registerLoop256(bool fused) {
    long n = steps;
    if (fused)
        __asm__ volatile(TEN(ZERO_YMM) "vbroadcastss %1, %%ymm10\nvbroadcastss %1, %%ymm11\n1:\n" TEN(
                             FMA_YMM) "dec %0\njnz 1b\nvzeroupper\n"
                         : "+r"(n)
                         : "m"(one)
                         : VECTOR_CLOBBERS);
    else
        __asm__ volatile(TEN(ZERO_YMM) "vbroadcastss %1, %%ymm10\nvbroadcastss %1, %%ymm11\n1:\n" TEN(
                             MUL_ADD_YMM) "dec %0\njnz 1b\nvzeroupper\n"
                         : "+r"(n)
                         : "m"(one)
                         : VECTOR_CLOBBERS);
    return n;
}

VETRA_AVX512_TARGET long registerLoop512(bool fused) {
    long n = steps;
    if (fused)
        __asm__ volatile(TEN(ZERO_ZMM) "vbroadcastss %1, %%zmm10\nvbroadcastss %1, %%zmm11\n1:\n" TEN(
                             FMA_ZMM) "dec %0\njnz 1b\nvzeroupper\n"
                         : "+r"(n)
                         : "m"(one)
                         : VECTOR_CLOBBERS);
    else
        __asm__ volatile(TEN(ZERO_ZMM) "vbroadcastss %1, %%zmm10\nvbroadcastss %1, %%zmm11\n1:\n" TEN(
                             MUL_ADD_ZMM) "dec %0\njnz 1b\nvzeroupper\n"
                         : "+r"(n)
                         : "m"(one)
                         : VECTOR_CLOBBERS);
    return n;
}

// The baseline's 4-lane vectors: the scalar level's exact kernels compile to these.
long registerLoop128() {
    long n = steps;
    __asm__ volatile(TEN(ZERO_XMM) "movss %1, %%xmm10\nshufps $0, %%xmm10, %%xmm10\nmovaps %%xmm10, %%xmm11\n"
        "1:\n" TEN(MUL_ADD_XMM) "dec %0\njnz 1b\n"
        : "+r"(n)
        : "m"(one)
        : VECTOR_CLOBBERS);
    return n;
}
#endif

int lanesOf(kernels::isaLevel level) { return level == kernels::ISA_AVX512 ? 16 : level == kernels::ISA_AVX2 ? 8 : 4; }

// GFLOP/s of the register loop; 0 where the level has no such loop.
double registerPeak(kernels::isaLevel level, kernels::arithmetic arith) {
#if VETRA_X86 || VETRA_NEON
    const bool fused = arith == kernels::ARITH_FUSED;
    if (level == kernels::ISA_SCALAR && fused) return 0;  // std::fma, not an instruction
    double best = 0;
    for (int r = 0; r < 3; ++r) {
        const clock_type::time_point start = clock_type::now();
#if VETRA_X86
        if (level == kernels::ISA_AVX512)
            registerLoop512(fused);
        else if (level == kernels::ISA_AVX2)
            registerLoop256(fused);
        else
            registerLoop128();
        const int chainCount = chains;
#else
        registerLoopNeon(fused);
        const int chainCount = neonChains;
#endif
        const double g = 2.0 * chainCount * lanesOf(level) * steps / seconds(start) / 1e9;
        best = g > best ? g : best;
    }
    return best;
#else
    (void)level, (void)arith;
    return 0;
#endif
}

// GFLOP/s of the table's full pointwise tile on L1-resident panels.
double tilePeak(const kernels::termTileSet& set) {
    constexpr int terms = 256;
    const int width = set.nr * set.lanes;
    std::vector<float> x(static_cast<size_t>(terms) * width, 0.5f), w(static_cast<size_t>(set.mr) * terms, 0.25f),
        y(static_cast<size_t>(set.mr) * width);
    kernels::termTileArgs a{w.data(), terms, x.data(), width, terms,   y.data(),
                            width,    width, true,     true,  nullptr, nullptr};
    const kernels::termTileFn tile = set.fn[set.mr - 1][set.nr - 1];
    const long calls = 400000 / (set.mr * set.nr) + 1;
    double best = 0;
    for (int r = 0; r < 3; ++r) {
        const clock_type::time_point start = clock_type::now();
        for (long c = 0; c < calls; ++c) {
            tile(a);
            __asm__ volatile("" ::: "memory");
        }
        const double g = 2.0 * set.mr * width * terms * calls / seconds(start) / 1e9;
        best = g > best ? g : best;
    }
    return best;
}

}  // namespace

int main() {
    brelo::programSettings settings;
    if (!brelo::readSettingsOrSay(settings)) return 2;
    const kernels::kernelConfig active = brelo::kernelTableOf(settings.classifier());
    const bool fma = kernels::fmaSupported();
    double activePeak = 0;
    for (kernels::isaLevel level : kernels::supportedIsas())
        for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED}) {
            if (arith == kernels::ARITH_FUSED && (!fma || level == kernels::ISA_SCALAR)) continue;
            const kernels::termTileSet& set = *kernels::kernelTable(level, active.family, arith).pointwise.tiles;
            const double reg = registerPeak(level, arith), tile = tilePeak(set);
            std::printf("peak %s %s register %.1f tile %.1f %dx%d %s\n", kernels::isaName(level),
                        kernels::arithmeticName(arith), reg, tile, set.mr, set.nr * set.lanes, set.operands);
            if (level == active.isa && arith == kernels::ARITH_EXACT) activePeak = reg;
        }
    std::printf("peak_gflops %.1f %d\n", activePeak, 32 * lanesOf(active.isa));
    std::printf("kernels %s %s\n", kernels::isaName(active.isa), kernels::familyName(active.family));
    return 0;
}
