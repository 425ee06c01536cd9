// Tile shapes and block sizes of the sum-of-terms convolutions per
// instruction-set level and core family. A tile's input streams from L2 once
// per channel tile, so taller tiles read fewer bytes per product; a layer's
// terms go in one pass, as shorter passes that fit L1 cost more in re-read
// partial sums than they saved on every layer measured; a block's panel
// should stay in L2. Zen 4, at both levels, was measured on the network's
// layers; the other families are chosen from their datapaths, register files
// and cache sizes.
#pragma once

#include "cpu_family.h"
#include "f32_term_tile.h"
#include "isa_level.h"

namespace vetra {
namespace kernels {

namespace detail {

// One set per shape and block size, made on first use; every layer takes
// all its terms in one pass.
template <template <int, int> class Tile, int MR, int NR, int NB>
inline const termTileSet& tilesOf() {
    static const termTileSet set = makeTileSet<Tile, MR, NR>(Tile<MR, NR>::isa == ISA_AVX2 ? 8 : 16, 1 << 20, NB);
    return set;
}

#if VETRA_X86
// Blocks of 4 tiles of 16 positions keep the widest layer's panel (728
// terms) inside a 256 KiB L2, 16 inside 1 MiB: Zen 2 and 3 have 512 KiB,
// Intel's client cores 256 KiB to 1.25 MiB, the AVX-512 cores 1 to 2 MiB.
// 12 by 2 with 6 by 4 for weight rows 4 KiB apart.
inline const termTileSet& avx512Tall() {
    static const termTileSet set = [] {
        termTileSet tall = makeTileSet<avx512Tile, 12, 2>(16, 1 << 20, 8);
        tall.aliased = &tilesOf<avx512Tile, 6, 4, 4>();
        return tall;
    }();
    return set;
}

inline const termTileSet& avx2Pointwise(coreFamily family) {
    switch (family) {
        case FAMILY_ZEN4:
        case FAMILY_ZEN5:
        case FAMILY_INTEL_AVX512: return tilesOf<avx2Tile, 6, 2, 16>();
        default: return tilesOf<avx2Tile, 6, 2, 4>();
    }
}
#endif

}  // namespace detail

// 16 ymm: 6 channels by 2 vectors, 12 accumulators with 2 input vectors and a
// broadcast weight. 32 zmm: 24 accumulators. On Zen 4's 256-bit datapaths,
// and on Zen 5 which multiplies 512 bits at once and so needs input at twice
// the rate per cycle, 12 by 2 (half the input bytes per product of 6 by 4)
// wins; where the same ports run the products, the sums and the loop's own
// work (Intel), 6 by 4 has fewer weight rows to step per term.
inline const termTileSet& pointwiseTiles(isaLevel isa, [[maybe_unused]] coreFamily family) {
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            if (family == FAMILY_ZEN4 || family == FAMILY_ZEN5) return detail::avx512Tall();
            return detail::tilesOf<detail::avx512Tile, 6, 4, 4>();
        case ISA_AVX2: return detail::avx2Pointwise(family);
#endif
        default: return detail::tilesOf<detail::scalarTile, 4, 4, 4>();
    }
}

// The full convolutions have 32 and 64 output channels: whole tiles of 4 or
// 8. Zen 4 measured 6 by 4 as fast as 8 by 3, and blocks of 8 tiles faster
// than 4 on the 27 terms of the first one.
inline const termTileSet& validConvTiles(isaLevel isa, [[maybe_unused]] coreFamily family) {
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            if (family == FAMILY_ZEN5 || family == FAMILY_INTEL_AVX512)
                return detail::tilesOf<detail::avx512Tile, 8, 3, 4>();
            return detail::tilesOf<detail::avx512Tile, 6, 4, 8>();
        case ISA_AVX2: return detail::tilesOf<detail::avx2Tile, 4, 3, 8>();
#endif
        default: return detail::tilesOf<detail::scalarTile, 4, 4, 4>();
    }
}

}  // namespace kernels
}  // namespace vetra
