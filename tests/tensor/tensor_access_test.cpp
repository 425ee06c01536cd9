// A tensor's elements, reshaping and views: row-major positions, an illegal
// index reported and harmless, shared storage under a new shape and name.
#include <gtest/gtest.h>

#include <thread>

#include "core/tensor"

using namespace vetra;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

tensor<float> counting(std::vector<size_t> dims, std::string name = "a") {
    tensor<float> t(dims, name);
    for (size_t i = 0; i < t.length(); ++i) t.data()[i] = float(i);
    return t;
}

}  // namespace

TEST(ElementAccess, IndexListsGiveRowMajorPositions) {
    tensor<float> t = counting({2, 3});
    struct Case {
        std::vector<size_t> index;
        float value;
        std::string message;
    } cases[] = {
        {{1, 2}, 5, ""},
        {{1}, 3, ""},
        {{}, 0, ""},
        {{0, 5}, 5, ""},  // indices are not checked one by one
        {{1, 2, 7}, 5, "Error: number of supplied indices 3 is more than rank of the tensor 2.\n\n"},
    };
    for (Case& c : cases) {
        CaptureStderr();
        EXPECT_EQ(t(c.index), c.value);
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    tensor<float> four = counting({2, 3, 4, 5});
    std::vector<size_t> index{1, 2, 3, 4};
    EXPECT_EQ(four(index), 1 * 60 + 2 * 20 + 3 * 5 + 4);
}

TEST(ElementAccess, ASpareElementIsTheThreadsOwn) {
    // Another thread's illegal access must not write over this one's.
    tensor<float> t = counting({2, 3});
    firstErrorSink quiet;
    const reportScope scope(quiet);
    float& mine = t[6];
    mine = 42.0f;
    std::thread other([&t] {
        firstErrorSink alsoQuiet;
        const reportScope otherScope(alsoQuiet);
        t[6] = -1.0f;
    });
    other.join();
    EXPECT_EQ(mine, 42.0f);
}

TEST(ElementAccess, IllegalIndexReportsAndYieldsASpareElement) {
    tensor<float> t = counting({2, 3});
    CaptureStderr();
    float& spare = t[6];
    EXPECT_EQ(GetCapturedStderr(), "Error: illegal tensor index 6.\n");
    EXPECT_EQ(spare, 0.0f);
    spare = 42.0f;
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t[i], float(i));
    CaptureStderr();
    std::vector<size_t> outside{2, 0};
    t(outside);
    EXPECT_EQ(GetCapturedStderr(), "Error: illegal tensor index 6.\n");
    tensor<float> empty = NULL_TENSOR<float>();
    CaptureStderr();
    EXPECT_EQ(empty[0], 0.0f);
    EXPECT_EQ(GetCapturedStderr(), "Error: illegal tensor index 0 on null tensor.\n");
    tensor<long> integers({2}, "", INIT_VALUE, 3);
    CaptureStderr();
    EXPECT_EQ(integers[2], 0);
    GetCapturedStderr();
}

TEST(Reshape, ChangesTheTensorItselfWhenCountsMatch) {
    tensor<float> t = counting({1, 2048, 1, 1});
    std::vector<size_t> dims{1, 2048, 1};
    CaptureStderr();
    tensor<float> r = t.reshape(dims);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(t.shape(), dims);
    EXPECT_EQ(r.shape(), dims);
    EXPECT_EQ(r.data(), t.data());
}

TEST(Reshape, MismatchesAndZerosAreReported) {
    struct Case {
        std::vector<size_t> from, to, after;
        std::string message;
    } cases[] = {
        {{2, 3}, {4, 2}, {2, 3}, "Error: new reshape length 8 does not match tensor's original length 6.\n\n"},
        {{2, 3},
         {0, 6},
         {2, 3},
         "Error: new reshape length can't be zero.\n"
         "Error: new reshape length 0 does not match tensor's original length 6.\n\n"},
        {{2, 3},
         {size_t(1) << 32, size_t(1) << 32, 0},  // a 0 after an overflowing product
         {2, 3},
         "Error: new reshape length can't be zero.\n"
         "Error: new reshape length 0 does not match tensor's original length 6.\n\n"},
        {{}, {0, 3}, {0, 3}, "Error: new reshape length can't be zero.\n"},
        {{}, {}, {}, "Error: new reshape length can't be zero.\n"},
    };
    for (Case& c : cases) {
        tensor<float> t(c.from, "t");
        CaptureStderr();
        t.reshape(c.to);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(t.shape(), c.after);
    }
}

TEST(MakeView, SharesStorageUnderANewShapeAndName) {
    tensor<float> a = counting({1, 2048, 1, 1}, "a");
    tensor<float> view = a.makeView({1, 2048});
    EXPECT_EQ(view.name(), "a_view");
    EXPECT_EQ(view.shape(), (std::vector<size_t>{1, 2048}));
    EXPECT_EQ(view.length(), 2048u);
    EXPECT_EQ(view.memFlags(), MEM_VIEW);
    view.data()[7] = -1.0f;
    EXPECT_EQ(a.data()[7], -1.0f);

    float array[4] = {1, 2, 3, 4};
    tensor<float> external(array, {4}, "e");
    EXPECT_EQ(external.makeView({2, 2}).memFlags(), MEM_EXTERNAL | MEM_VIEW);
    { tensor<float> v = external.makeView({2, 2}); }
    EXPECT_EQ(array[3], 4.0f);

    CaptureStderr();
    tensor<float> wrong = a.makeView({1, 2047});
    EXPECT_EQ(GetCapturedStderr(), "Error: view can't be creted with a shape with different tensor length.\n");
    EXPECT_EQ(wrong.data(), nullptr);
    EXPECT_EQ(wrong.rank(), 0u);
}
