// Tensors as handles: construction and initial values, copies sharing
// storage, external memory viewed and never freed, and an allocation that
// fails reported and never touched.
#include <gtest/gtest.h>

#include <random>

#include "core/tensor"

using namespace vetra;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(TensorConstruction, ShapeStopsBeforeFirstZero) {
    struct Case {
        std::vector<size_t> dims;
        std::vector<size_t> shape;
        size_t length;
        bool storage;
    } cases[] = {
        {{2, 0, 3}, {2}, 2, true},
        {{}, {}, 0, false},
        {{0, 4}, {}, 0, false},
        {{2, 3, 4}, {2, 3, 4}, 24, true},
        {{1, 256, 256, 3}, {1, 256, 256, 3}, 196608, true},
    };
    for (const Case& c : cases) {
        tensor<float> t(c.dims, "t");
        EXPECT_EQ(t.shape(), c.shape);
        EXPECT_EQ(t.rank(), c.shape.size());
        EXPECT_EQ(t.length(), c.length);
        EXPECT_EQ(t.data() != nullptr, c.storage);
        EXPECT_EQ(t.name(), "t");
        EXPECT_EQ(t.memFlags(), 0);
    }
}

TEST(TensorConstruction, InitialisationKinds) {
    tensor<float> value({2, 2}, "", INIT_VALUE, 2.5f), one({2, 2}, "", INIT_ONE, 7.0f), zero({2, 2}, "", INIT_ZERO);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(value.data()[i], 2.5f);
        EXPECT_EQ(one.data()[i], 1.0f);
        EXPECT_EQ(zero.data()[i], 0.0f);
        EXPECT_FALSE(std::signbit(zero.data()[i]));
    }
    tensor<long> integers({3}, "", INIT_VALUE, -4);
    EXPECT_EQ(integers.data()[2], -4);
}

TEST(TensorConstruction, RandomIsTheSeededPolarNormal) {
    // An independent oracle: the standard library's minimal standard generator
    // and polar normal distribution follow the same recipe.
    std::minstd_rand0 engine(1);
    std::normal_distribution<double> normal(127.5, 20.0);
    tensor<float> a({1000}, "", INIT_RANDOM), b({1000}, "", INIT_RANDOM);
    for (size_t i = 0; i < 1000; ++i) {
        float expected = static_cast<float>(normal(engine));
        ASSERT_EQ(a.data()[i], expected) << "element " << i;
        ASSERT_EQ(b.data()[i], expected) << "element " << i;
    }
    const float first[] = {125.0607f, 105.7636f, 141.1858f, 105.9962f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.data()[i], first[i], 1e-3);
    tensor<double> d({2}, "", INIT_RANDOM);
    EXPECT_NEAR(d.data()[0], 125.0607, 1e-3);
}

TEST(TensorHandles, CopiesShareStorageAndNameAndShape) {
    tensor<float> a({2, 3}, "a", INIT_ZERO);
    {
        tensor<float> b(a);
        b.data()[4] = 9.0f;
        EXPECT_EQ(b.data(), a.data());
        EXPECT_EQ(b.name(), "a");
        EXPECT_EQ(b.shape(), a.shape());
    }
    EXPECT_EQ(a.data()[4], 9.0f);  // still alive after the copy went
}

TEST(TensorHandles, AssignmentTakesTheOthersStorage) {
    tensor<float> a({4}, "a", INIT_ONE);
    tensor<float> b({2, 2}, "b", INIT_VALUE, 3.0f);
    a = b;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.name(), "b");
    EXPECT_EQ(a.shape(), (std::vector<size_t>{2, 2}));
    tensor<float>& same = a;  // a = a, which clang takes for a slip
    a = same;                 // self-assignment frees nothing
    b = a;
    EXPECT_EQ(b.data()[3], 3.0f);
}

TEST(TensorHandles, ExternalMemoryIsViewedNeverFreed) {
    float array[6] = {1, 2, 3, 4, 5, 6};
    {
        tensor<float> t(array, {2, 3}, "param");
        EXPECT_EQ(t.data(), array);
        EXPECT_EQ(t.memFlags(), MEM_EXTERNAL);
        EXPECT_EQ(t.length(), 6u);
        tensor<float> copy = t;
        EXPECT_EQ(copy.data(), array);
    }
    EXPECT_EQ(array[5], 6.0f);  // a free of a stack array would have crashed
    tensor<float> owned(array, {2, 3}, "copy", false);
    EXPECT_NE(owned.data(), array);
    EXPECT_EQ(owned.memFlags(), 0);
    EXPECT_EQ(owned.data()[5], 6.0f);
}

TEST(TensorHandles, NullTensorIsSharedAndEmpty) {
    tensor<float> a = NULL_TENSOR<float>(), b = NULL_TENSOR<float>();
    EXPECT_EQ(a.rank(), 0u);
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(a.name(), "");
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(TensorHandles, FailedStorageAllocationIsReportedAndNeverTouched) {
    EXPECT_FALSE(allocationFailed());
    // 2^62 floats is 2^64 bytes: the byte count must not wrap to a tiny block.
    for (size_t count : {size_t(1) << 40, size_t(1) << 62}) {
        CaptureStderr();
        tensor<float> t({count}, "huge", INIT_ONE);
        EXPECT_EQ(GetCapturedStderr(), "Error: Could not allocate memory for tensor.\n");
        EXPECT_EQ(t.data(), nullptr);
        EXPECT_EQ(t.length(), count);
        EXPECT_TRUE(allocationFailed());
    }
    tensor<float> huge({size_t(1) << 32, size_t(1) << 32}, "huge");  // an element count beyond 64 bits
    EXPECT_EQ(huge.data(), nullptr);
    tensor<float> copy = huge;
    CaptureStderr();
    float& element = copy[0];
    element = 5.0f;  // lands in the spare element, not in memory it does not own
    EXPECT_EQ(GetCapturedStderr(), "Error: illegal tensor index 0 on null tensor.\n");
    CaptureStderr();
    EXPECT_FALSE(huge.read("/dev/null"));
    EXPECT_FALSE(huge.write("/tmp/brelo_never_written"));
    std::string messages = GetCapturedStderr();
    EXPECT_NE(messages.find("no storage"), std::string::npos) << messages;
}
