// Tile shapes and block sizes of the sum-of-terms convolutions per
// instruction-set level and core family. A tile's input streams from L2 once
// per channel tile, so taller tiles read fewer bytes per product; a layer's
// terms go in one pass, as shorter passes that fit L1 cost more in re-read
// partial sums than they saved on every layer measured; a block's panel
// should stay in L2. Zen 4, at both levels, and Zen 3 at AVX2 were measured
// on the network's layers (on Zen 3 passes of 32 or 64 terms lost 5 to 40
// percent in both arithmetics); the other families are chosen from their
// datapaths, register files and cache sizes.
#pragma once

#include "cpu_family.h"
#include "f32_term_tile.h"
#include "arithmetic.h"
#include "isa_level.h"
#include "neon_term_tile.h"

namespace vetra {
namespace kernels {

namespace detail {

// One set per shape and block size, made on first use; every layer takes
// all its terms in one pass.
template <template <int, int> class Tile, int MR, int NR, int NB>
inline const termTileSet& tilesOf() {
    static const termTileSet set = makeTileSet<Tile, MR, NR>(tileLanes(Tile<MR, NR>::isa), 1 << 20, NB);
    return set;
}

// The tiles of one arithmetic at each level.
template <arithmetic A>
struct tileKinds;
template <>
struct tileKinds<ARITH_EXACT> {
    template <int MR, int NR>
    using scalar = scalarTile<MR, NR>;
#if VETRA_X86
    template <int MR, int NR>
    using avx2 = avx2Tile<MR, NR>;
    template <int MR, int NR>
    using avx512 = avx512Tile<MR, NR>;
    template <int MR, int NR>
    using avx512InRegister = avx512RegisterTile<MR, NR>;
    template <int MR, int NR>
    using avx512InPlace = avx512InPlaceTile<MR, NR>;
    template <int MR, int NR>
    using avx512Prefetching = avx512PrefetchingTile<MR, NR>;
#endif
#if VETRA_NEON
    template <int MR, int NR>
    using neon = neonTile<MR, NR>;
#endif
};
template <>
struct tileKinds<ARITH_FUSED> {
    template <int MR, int NR>
    using scalar = scalarFusedTile<MR, NR>;
#if VETRA_X86
    template <int MR, int NR>
    using avx2 = avx2FusedTile<MR, NR>;
    template <int MR, int NR>
    using avx512 = avx512FusedTile<MR, NR>;
    template <int MR, int NR>
    using avx512InRegister = avx512RegisterFusedTile<MR, NR>;
    template <int MR, int NR>
    using avx512InPlace = avx512InPlaceFusedTile<MR, NR>;
    template <int MR, int NR>
    using avx512Prefetching = avx512PrefetchingFusedTile<MR, NR>;
#endif
#if VETRA_NEON
    template <int MR, int NR>
    using neon = neonFusedTile<MR, NR>;
#endif
};

#if VETRA_X86
// Blocks of 4 tiles of 16 positions keep the widest layer's panel (728
// terms) inside a 256 KiB L2, 16 inside 1 MiB: Zen 2 and 3 have 512 KiB,
// Intel's client cores 256 KiB to 1.25 MiB, the AVX-512 cores 1 to 2 MiB.
// 12 by 2 with 6 by 4 for weight rows 4 KiB apart, in blocks of NB; layers
// of PREFETCH_TERMS terms or more (if not 0) prefetch their weights.
template <template <int, int> class Tile, int NB = 8, int PREFETCH_TERMS = 0>
inline const termTileSet& avx512Tall() {
    static const termTileSet aliased = [] {
        termTileSet halved = tilesOf<Tile, 6, 4, 4>();
        halved.prefetchTerms = PREFETCH_TERMS;
        return halved;
    }();
    static const termTileSet set = [] {
        termTileSet tall = makeTileSet<Tile, 12, 2>(16, 1 << 20, NB);
        tall.aliased = &aliased;
        tall.prefetchTerms = PREFETCH_TERMS;
        return tall;
    }();
    return set;
}

// On Zen 5 the entry flow's layers spend as long writing their outputs (3 to
// 8 MB each, every channel in short runs, one per block) as multiplying, and
// ran faster in both arithmetics with longer runs: those of at most 128
// terms 5 to 20 percent with 6 by 4 in blocks of 16 (128 and 256 channels
// leave it an edge tile of 2, not 8), the one of 256 terms at 1024
// positions 14 percent in one block.
template <template <int, int> class Tile>
inline const termTileSet& avx512TallZen5() {
    static const termTileSet set = [] {
        termTileSet tall = avx512Tall<Tile, 8, 512>();
        tall.fewTerms = &tilesOf<Tile, 6, 4, 16>();
        tall.fewTermsMax = 128;
        tall.fewPositions = &avx512Tall<Tile, 32, 512>();
        tall.fewPositionsMax = 1024;
        return tall;
    }();
    return set;
}

// Panels of MR by NR tiles in blocks of NB, or, where the layer allows, the
// same shape reading in place in blocks of about IN_PLACE_NB tiles.
template <template <int, int> class Tile, template <int, int> class InPlace, int MR, int NR, int NB, int IN_PLACE_NB>
inline const termTileSet& inPlaceOrPanels() {
    static const termTileSet set = [] {
        termTileSet panels = makeTileSet<Tile, MR, NR>(16, 1 << 20, NB);
        panels.inPlace = &tilesOf<InPlace, MR, NR, IN_PLACE_NB>();
        return panels;
    }();
    return set;
}

template <arithmetic A>
inline const termTileSet& avx2Pointwise(coreFamily family) {
    switch (family) {
        case FAMILY_ZEN4:
        case FAMILY_ZEN5:
        case FAMILY_INTEL_AVX512: return tilesOf<tileKinds<A>::template avx2, 6, 2, 16>();
        default: return tilesOf<tileKinds<A>::template avx2, 6, 2, 4>();
    }
}
#endif

template <arithmetic A>
inline const termTileSet& pointwiseTilesOf(isaLevel isa, [[maybe_unused]] coreFamily family) {
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            if (family == FAMILY_ZEN4) return avx512Tall<tileKinds<A>::template avx512>();
            if (family == FAMILY_ZEN5) return avx512TallZen5<tileKinds<A>::template avx512Prefetching>();
            return tilesOf<tileKinds<A>::template avx512, 6, 4, 4>();
        case ISA_AVX2: return avx2Pointwise<A>(family);
#endif
#if VETRA_NEON
        case ISA_NEON: return tilesOf<tileKinds<A>::template neon, 8, 2, 8>();
#endif
        default: return tilesOf<tileKinds<A>::template scalar, 4, 4, 4>();
    }
}

template <arithmetic A>
inline const termTileSet& validConvTilesOf(isaLevel isa, [[maybe_unused]] coreFamily family) {
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            if (family == FAMILY_ZEN5)
                return inPlaceOrPanels<tileKinds<A>::template avx512InRegister, tileKinds<A>::template avx512InPlace, 8,
                                       3, 4, 8>();
            if (family == FAMILY_INTEL_AVX512) return tilesOf<tileKinds<A>::template avx512, 8, 3, 4>();
            return tilesOf<tileKinds<A>::template avx512, 6, 4, 8>();
        case ISA_AVX2: return tilesOf<tileKinds<A>::template avx2, 4, 3, 8>();
#endif
#if VETRA_NEON
        case ISA_NEON: return tilesOf<tileKinds<A>::template neon, 8, 2, 16>();
#endif
        default: return tilesOf<tileKinds<A>::template scalar, 4, 4, 4>();
    }
}

}  // namespace detail

// 16 ymm: 6 channels by 2 vectors, 12 accumulators with 2 input vectors and a
// broadcast weight. On Zen 3 this tile reaches 95% of the register-only peak
// on panels in L1, in both arithmetics; over the network 4 by 3 (its third
// input vector read from L1 by each product) in blocks of 2 to 16, 5 by 2 and
// 3 by 4 came out level or slower, weights stored pre-broadcast (every
// operand a vector load) a third slower (packing them, and eight times the
// weights in L1, cost more than the broadcasts), and fused 5 by 3 and 7 by 2
// (15 and 14 accumulators) 40 percent slower. 32 zmm: 24 accumulators. On Zen 4's 256-bit
// datapaths, and on Zen 5 which multiplies 512 bits at once and so needs
// input at twice the rate per cycle, 12 by 2 (half the input bytes per
// product of 6 by 4) wins; where the same ports run the products, the sums
// and the loop's own work (Intel), 6 by 4 has fewer weight rows to step per
// term. On Zen 4 a weight broadcast into a register would take a
// floating-point pipe from the products, so the weights are embedded-broadcast
// operands; on Zen 5 their 24 loads per term, not the pipes, limit, and one
// broadcast per channel ran the network 11 percent faster in the exact
// arithmetic and 15 in the fused (the full convolutions' 8 by 3 gained as
// much); in that form 6 by 4 and 8 by 3 came out level with 12 by 2 there,
// 14 by 2 slower (its pointers spill). There, layers of 512 terms or more
// (the middle and exit flows, 2 to 12 MiB of weights each, read from
// memory) fetch the next channel tile's weights ahead: in the network 5
// percent faster on the 728 by 728 layers and 15 to 25 on the exit flow's
// widest, level in the kernel benchmarks, whose weights stay in L3.
// The fused tiles take the exact ones' shapes (a product needs no
// register of its own, so each shape fits) except where measured.
// NEON (32 registers of 4 lanes, no machine at hand): 8 by 2, whose loop over
// four terms holds 16 accumulators, 8 weight vectors and 8 input vectors, is
// the largest shape the compiler keeps free of spills in both arithmetics
// (7 by 3 and 5 by 4 spill in both, 6 by 3 in the exact one), and every
// layer's channel count is a multiple of 8. Blocks of 8 tiles of 8 positions
// keep the widest layer's panel within 256 KiB; sized on paper in
// docs/neon_on_paper.md.
inline const termTileSet& pointwiseTiles(isaLevel isa, coreFamily family, arithmetic arith = ARITH_EXACT) {
    return arith == ARITH_FUSED ? detail::pointwiseTilesOf<ARITH_FUSED>(isa, family)
                                : detail::pointwiseTilesOf<ARITH_EXACT>(isa, family);
}

// The full convolutions have 32 and 64 output channels: whole tiles of 4 or
// 8. Zen 4 measured 6 by 4 as fast as 8 by 3, and blocks of 8 tiles faster
// than 4 on the 27 terms of the first one. On Zen 3, in both arithmetics,
// 4 by 3 in blocks of 8 came out level with blocks of 4 and ahead of 4 by 3
// in blocks of 16, 6 by 2, 5 by 2, 3 by 4 and 8 by 1.
inline const termTileSet& validConvTiles(isaLevel isa, coreFamily family, arithmetic arith = ARITH_EXACT) {
    return arith == ARITH_FUSED ? detail::validConvTilesOf<ARITH_FUSED>(isa, family)
                                : detail::validConvTilesOf<ARITH_EXACT>(isa, family);
}

}  // namespace kernels
}  // namespace vetra
