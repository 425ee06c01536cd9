// One 2 x 2 convolution of a 3 x 3 image through the installed headers;
// prints the four sums and fails unless they are the hand-computed ones.
#include <cstdio>

#include "core/tensor"
#include "operators/Conv"

int main() {
    vetra::tensor<float> x({1, 1, 3, 3}, "x", vetra::INIT_NONE);
    vetra::tensor<float> w({1, 1, 2, 2}, "w", vetra::INIT_NONE);
    for (int i = 0; i < 9; ++i) x.data()[i] = float(i + 1);
    for (int i = 0; i < 4; ++i) w.data()[i] = 1.0f;
    vetra::Conv<float, float, float> conv("conv", "NOTSET", {}, 1, {2, 2}, {}, {});
    vetra::tensor<float> y = conv.compute(x, w, vetra::NULL_TENSOR<float>());
    const float expected[4] = {12, 16, 24, 28};  // 1+2+4+5, 2+3+5+6, 4+5+7+8, 5+6+8+9
    if (y.data() == nullptr || y.length() != 4) return 1;
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        std::printf("%g%s", y.data()[i], i < 3 ? " " : "\n");
        same = same && y.data()[i] == expected[i];
    }
    return same ? 0 : 1;
}
