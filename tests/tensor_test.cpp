#include <gtest/gtest.h>

#include "core/tensor"

using namespace vetra;

TEST(Tensor, Smoke) {
    tensor<float> t({2, 0, 3}, "t");
    EXPECT_EQ(t.rank(), 1u);
    EXPECT_EQ(t.length(), 2u);
}
