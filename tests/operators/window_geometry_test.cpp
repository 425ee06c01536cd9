// The window geometry that Conv and MaxPool share: alignment of the per-axis
// lists, the "SAME_*" split and both output extent formulas.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "operators/detail/window_geometry.h"

using vetra::windowGeometry;

namespace {

std::vector<int> axesOf(const int (&a)[4]) { return std::vector<int>(a, a + 4); }

// One spatial axis (axis 2 of a rank-3 layout) with the given parameters.
windowGeometry axisGeometry(int x, int k, int s, int d = 1, int pb = 0, int pe = 0) {
    windowGeometry g;
    g.x[2] = x;
    g.k[2] = k;
    g.s[2] = s;
    g.d[2] = d;
    g.pb[2] = pb;
    g.pe[2] = pe;
    return g;
}

}  // namespace

TEST(WindowGeometry, PaddingModeFromAutoPad) {
    EXPECT_EQ(vetra::windowPaddingOf("SAME_UPPER"), vetra::padSameUpper);
    EXPECT_EQ(vetra::windowPaddingOf("SAME_LOWER"), vetra::padSameLower);
    for (const char* other : {"NOTSET", "VALID", "", "same_upper", "SAME_UPPER "})
        EXPECT_EQ(vetra::windowPaddingOf(other), vetra::padExplicit) << '"' << other << '"';
}

TEST(WindowGeometry, ListsAlignToTheLastAxes) {
    struct Row {
        std::vector<int> values;
        size_t rank;
        std::vector<int> expected;
    };
    const Row rows[] = {
        {{3, 3}, 4, {1, 1, 3, 3}},          {{5}, 4, {1, 1, 1, 5}},
        {{7, 8}, 3, {1, 7, 8, 1}},          {{2, 3, 4, 5}, 4, {2, 3, 4, 5}},
        {{9, 2, 3, 4, 5}, 4, {2, 3, 4, 5}},  // one entry too many: the first has no axis
        {{6, 7}, 1, {7, 1, 1, 1}},          {{}, 4, {1, 1, 1, 1}},
    };
    for (const Row& row : rows) {
        int axes[4] = {1, 1, 1, 1};
        vetra::alignRight(row.values, row.rank, axes);
        EXPECT_EQ(axesOf(axes), row.expected) << "rank " << row.rank << ", " << row.values.size() << " values";
    }
}

TEST(WindowGeometry, PadsAreBeginValuesThenEndValues) {
    struct Row {
        std::vector<int> pads;
        size_t rank;
        std::vector<int> begin, end;
    };
    const Row rows[] = {
        {{1, 2, 3, 4}, 4, {0, 0, 1, 2}, {0, 0, 3, 4}},
        {{1, 2}, 4, {0, 0, 1, 2}, {0, 0, 0, 0}},  // short form: begin pads only
        {{1, 2}, 3, {0, 0, 1, 0}, {0, 0, 2, 0}},
        {{5}, 3, {0, 0, 5, 0}, {0, 0, 0, 0}},
        {{1, 2, 3}, 4, {0, 0, 0, 1}, {0, 0, 0, 2}},  // odd length: h = 1
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {2, 3, 4, 5}, {7, 8, 9, 10}},
    };
    for (const Row& row : rows) {
        windowGeometry g;
        vetra::alignPads(row.pads, row.rank, g.pb, g.pe);
        EXPECT_EQ(axesOf(g.pb), row.begin) << row.pads.size() << " pads on rank " << row.rank;
        EXPECT_EQ(axesOf(g.pe), row.end) << row.pads.size() << " pads on rank " << row.rank;
    }
}

TEST(WindowGeometry, AlignWindowTakesExtentsAndLists) {
    const windowGeometry g = vetra::alignWindow({2, 3, 7, 9}, {3, 2}, {2, 1}, {1, 3}, {1, 0, 2, 1});
    EXPECT_EQ(axesOf(g.x), (std::vector<int>{2, 3, 7, 9}));
    EXPECT_EQ(axesOf(g.k), (std::vector<int>{1, 1, 3, 2}));
    EXPECT_EQ(axesOf(g.s), (std::vector<int>{1, 1, 2, 1}));
    EXPECT_EQ(axesOf(g.d), (std::vector<int>{1, 1, 1, 3}));
    EXPECT_EQ(axesOf(g.pb), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(axesOf(g.pe), (std::vector<int>{0, 0, 2, 1}));
    EXPECT_EQ(g.out[0], 2);
    EXPECT_EQ(g.out[1], 3);

    const windowGeometry r3 = vetra::alignWindow({1, 4, 10}, {3}, {}, {}, {});
    EXPECT_EQ(axesOf(r3.x), (std::vector<int>{1, 4, 10, 1}));
    EXPECT_EQ(axesOf(r3.k), (std::vector<int>{1, 1, 3, 1}));
}

TEST(WindowGeometry, SamePaddingPutsTheOddUnitAtTheEndOrTheBeginning) {
    struct Row {
        int x, k, s, d;
        int out, upperBegin, upperEnd, lowerBegin, lowerEnd;
    };
    const Row rows[] = {
        // The network's pools: 3 x 3, stride 2.
        {125, 3, 2, 1, 63, 1, 1, 1, 1}, {63, 3, 2, 1, 32, 1, 1, 1, 1}, {32, 3, 2, 1, 16, 0, 1, 1, 0},
        {16, 3, 2, 1, 8, 0, 1, 1, 0},   {5, 2, 1, 1, 5, 0, 1, 1, 0},   {5, 3, 2, 1, 3, 1, 1, 1, 1},
        {6, 3, 2, 1, 3, 0, 1, 1, 0},    {7, 3, 1, 2, 7, 2, 2, 2, 2},  // dilated: total (3 - 1) * 2 = 4
        {6, 1, 4, 1, 2, 0, 0, 0, 0},                                  // a negative total counts as none
    };
    for (const Row& row : rows) {
        for (bool lower : {false, true}) {
            windowGeometry g = axisGeometry(row.x, row.k, row.s, row.d, 9, 9);
            ASSERT_EQ(vetra::samePadding(g, 2, lower), vetra::windowFits);
            EXPECT_EQ(g.out[2], row.out) << "x " << row.x;
            EXPECT_EQ(g.pb[2], lower ? row.lowerBegin : row.upperBegin) << "x " << row.x << " lower " << lower;
            EXPECT_EQ(g.pe[2], lower ? row.lowerEnd : row.upperEnd) << "x " << row.x << " lower " << lower;
        }
    }
}

TEST(WindowGeometry, SamePaddingRefusesPadsBeyond32Bits) {
    windowGeometry g = axisGeometry(5, 3, 1, INT_MAX);
    EXPECT_EQ(vetra::samePadding(g, 2, false), vetra::windowOutOfRange);
}

TEST(WindowGeometry, ConvExtentRoundsDown) {
    struct Row {
        int x, k, s, d, pb, pe;
        vetra::windowStatus status;
        int out;
    };
    const Row rows[] = {
        {256, 3, 2, 1, 0, 0, vetra::windowFits, 127},  // block1_conv1
        {127, 3, 1, 1, 0, 0, vetra::windowFits, 125},  // block1_conv2
        {125, 1, 2, 1, 0, 0, vetra::windowFits, 63},   // the shortcuts
        {63, 1, 2, 1, 0, 0, vetra::windowFits, 32},
        {32, 1, 2, 1, 0, 0, vetra::windowFits, 16},
        {5, 3, 1, 1, 1, 1, vetra::windowFits, 5},
        {5, 3, 1, 1, 1, 0, vetra::windowFits, 4},
        {7, 3, 1, 2, 0, 0, vetra::windowFits, 3},
        {5, 3, INT_MAX, 1, 0, 0, vetra::windowFits, 1},
        {3, 3, 1, 1, 0, 0, vetra::windowFits, 1},
        {2, 3, 1, 1, 0, 0, vetra::windowLargerThanInput, -1},
        {4, 3, 1, 2, 0, 0, vetra::windowLargerThanInput, -1},
        {4, 3, 1, INT_MAX, 0, 0, vetra::windowLargerThanInput, -1},
        {4, 3, 1, 1, INT_MAX, 0, vetra::windowOutOfRange, -1},
        {4, 3, 1, 1, INT_MAX / 2, INT_MAX / 2, vetra::windowOutOfRange, -1},
    };
    for (const Row& row : rows) {
        windowGeometry g = axisGeometry(row.x, row.k, row.s, row.d, row.pb, row.pe);
        g.out[2] = -1;
        EXPECT_EQ(vetra::convExtent(g, 2), row.status) << "x " << row.x << " k " << row.k << " d " << row.d;
        EXPECT_EQ(g.out[2], row.out) << "x " << row.x << " k " << row.k << " d " << row.d;
    }
}

TEST(WindowGeometry, PoolExtentGoesThroughFloatAndHonoursCeilMode) {
    struct Row {
        int x, k, s, pb, pe;
        bool ceilMode;
        int out;
        bool partial;
    };
    const Row rows[] = {
        {4, 2, 2, 0, 0, false, 2, false},
        {5, 3, 2, 0, 0, false, 2, false},
        {5, 3, 2, 0, 0, true, 2, false},  // 2.0 exactly
        {6, 3, 2, 0, 0, false, 2, false},
        {6, 3, 2, 0, 0, true, 3, true},  // 2.5 rounded up
        {7, 3, 2, 1, 0, true, 4, true},
        // 2^25 + 1 outputs are not a float: the extent is the float nearest.
        {33554433, 1, 1, 0, 0, false, 33554432, false},
        // 2 - 2^-24 in double becomes 2.0 as a float, so even rounding down gives 2.
        {16777216, 1, 16777216, 0, 0, false, 2, false},
        // 2 - 2^-23 is a float; rounding it up changes it by exactly 2^-23: no warning.
        {8388608, 1, 8388608, 0, 0, true, 2, false},
        {8388608, 1, 8388608, 0, 0, false, 1, false},
    };
    for (const Row& row : rows) {
        windowGeometry g = axisGeometry(row.x, row.k, row.s, 1, row.pb, row.pe);
        bool partial = !row.partial;
        EXPECT_EQ(vetra::poolExtent(g, 2, row.ceilMode, partial), vetra::windowFits);
        EXPECT_EQ(g.out[2], row.out) << "x " << row.x << " s " << row.s << " ceil " << row.ceilMode;
        EXPECT_EQ(partial, row.partial) << "x " << row.x << " s " << row.s << " ceil " << row.ceilMode;
    }

    bool partial = true;
    windowGeometry small = axisGeometry(2, 3, 1);
    EXPECT_EQ(vetra::poolExtent(small, 2, true, partial), vetra::windowLargerThanInput);
    windowGeometry huge = axisGeometry(4, 3, 1, 1, INT_MAX, 1);
    EXPECT_EQ(vetra::poolExtent(huge, 2, false, partial), vetra::windowOutOfRange);
}

TEST(WindowGeometry, OutputCountStaysBelow2To31) {
    windowGeometry g;
    g.out[2] = g.out[3] = 46340;  // 2147395600
    EXPECT_TRUE(vetra::outputCountFits(g));
    g.out[2] = g.out[3] = 46341;  // 2147488281
    EXPECT_FALSE(vetra::outputCountFits(g));
    g.out[0] = g.out[1] = g.out[2] = g.out[3] = 65536;  // would wrap in 64 bits without the early stop
    EXPECT_FALSE(vetra::outputCountFits(g));
}
