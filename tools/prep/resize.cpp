#include "resize.h"

#include <algorithm>
#include <cmath>

namespace prep {

sourceWindow chooseWindow(int width, int height, fitMode fit) {
    if (fit == fitMode::stretch) return {{0, width}, {0, height}};
    int side = std::min(width, height);
    return {{(width - side) / 2, side}, {(height - side) / 2, side}};
}

namespace {

std::vector<tap> areaTaps(span window, int outputSize, int i) {
    // Output pixel i covers [from, to) in source pixel units.
    double from = window.start + double(i) * window.length / outputSize;
    double to = window.start + double(i + 1) * window.length / outputSize;
    std::vector<tap> taps;
    for (int j = int(std::floor(from)); j < to && j < window.start + window.length; ++j) {
        double covered = std::min(to, j + 1.0) - std::max(from, double(j));
        if (covered > 0) taps.push_back({j, covered});
    }
    return taps;
}

std::vector<tap> linearTaps(span window, int outputSize, int i) {
    double centre = window.start + (i + 0.5) * window.length / outputSize - 0.5;
    int first = window.start, last = window.start + window.length - 1;
    int left = int(std::floor(centre));
    double right = centre - left;
    std::vector<tap> taps;
    auto add = [&](int j, double weight) {
        j = std::clamp(j, first, last);
        if (weight == 0) return;
        if (!taps.empty() && taps.back().source == j)
            taps.back().weight += weight;
        else
            taps.push_back({j, weight});
    };
    add(left, 1.0 - right);
    add(left + 1, right);
    return taps;
}

}  // namespace

std::vector<std::vector<tap>> axisTaps(span window, int outputSize) {
    std::vector<std::vector<tap>> all(outputSize);
    const bool shrinking = window.length >= outputSize;
    for (int i = 0; i < outputSize; ++i) {
        all[i] = shrinking ? areaTaps(window, outputSize, i) : linearTaps(window, outputSize, i);
        double sum = 0;
        for (const tap& t : all[i]) sum += t.weight;
        for (tap& t : all[i]) t.weight /= sum;
    }
    return all;
}

std::vector<double> resizeImage(int width, int height, int channels, const rowSource& rows, sourceWindow window,
                                int outWidth, int outHeight) {
    const auto across = axisTaps(window.x, outWidth);
    const auto down = axisTaps(window.y, outHeight);

    // Which output rows each source row feeds, so that source rows can stream.
    struct feed {
        int output;
        double weight;
    };
    std::vector<std::vector<feed>> feeds(height);
    for (int out = 0; out < outHeight; ++out)
        for (const tap& t : down[out]) feeds[t.source].push_back({out, t.weight});

    const size_t outRowSize = size_t(outWidth) * channels;
    std::vector<double> result(outRowSize * outHeight, 0.0);
    std::vector<double> row(size_t(width) * channels);
    std::vector<double> narrowed(outRowSize);
    for (int y = 0; y < height; ++y) {
        if (feeds[y].empty()) continue;
        rows(y, row.data());
        std::fill(narrowed.begin(), narrowed.end(), 0.0);
        for (int out = 0; out < outWidth; ++out)
            for (const tap& t : across[out])
                for (int c = 0; c < channels; ++c)
                    narrowed[size_t(out) * channels + c] += t.weight * row[size_t(t.source) * channels + c];
        for (const feed& f : feeds[y]) {
            double* target = result.data() + f.output * outRowSize;
            for (size_t k = 0; k < outRowSize; ++k) target[k] += f.weight * narrowed[k];
        }
    }
    return result;
}

}  // namespace prep
