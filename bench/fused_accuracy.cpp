// What the fused arithmetic changes: runs the network in both arithmetics on
// the sample and on random inputs (half of them uniform noise in [-1, 1],
// half the sample with every value moved by up to 0.1), and prints per node
// the largest difference of fused from exact over all inputs, relative to
// the node's largest exact magnitude and in units in the last place of that
// magnitude (an element near zero can differ by many of its own), the
// largest difference in the three probabilities, and how many printed
// dense.out files differ.
//
// usage: fused_accuracy DATAFILE [RANDOM_INPUTS]   (default 300)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "operators/detail/run_context.h"
#include "run_storage.h"

namespace {

namespace kernels = vetra::kernels;

// Distance in representable floats (both finite).
int64_t ulps(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    const int64_t oa = ia < 0 ? int64_t(INT32_MIN) - ia : ia, ob = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
    return oa > ob ? oa - ob : ob - oa;
}

struct nodeSpread {
    double relative = 0;  // max |fused - exact| / max |exact| over the node's output
    double ulps = 0;      // max |fused - exact| in units in the last place of max |exact|
};

double ulpOf(double x) { return x > 0 ? std::ldexp(1.0, std::ilogb(x) - 23) : 0.0; }

struct runPair {
    std::unique_ptr<brelo::runStorage> storage[2];
    std::unique_ptr<brelo::networkRun> run[2];  // exact, fused
};

// The text brelo would write to dense.out.
std::string printed(const vetra::tensor<float>& result) {
    char path[] = "/tmp/fused_accuracy_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::cout.setstate(std::ios::failbit);
    vetra::tensor<float>(result).write(path);
    std::cout.clear();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DATAFILE [RANDOM_INPUTS]\n", argv[0]);
        return 1;
    }
    const int randomInputs = argc == 3 ? std::atoi(argv[2]) : 300;
    const brelo::parameterSet parameters = brelo::embeddedParameters();
    const std::vector<brelo::networkNode>& nodes = brelo::networkNodes();
    const brelo::fusionPlan plan(nodes, parameters);
    const kernels::kernelConfig& best = kernels::processorKernels();
    const vetra::runContext exact(best), fused(kernels::kernelTable(best.isa, best.family, kernels::ARITH_FUSED));
    const vetra::runContext* contexts[2] = {&exact, &fused};
    vetra::tensor<float> sample({1, 256, 256, 3}, "", vetra::INIT_NONE);
    std::cout.setstate(std::ios::failbit);
    if (!sample.read(argv[1])) return 2;
    std::cout.clear();

    std::vector<nodeSpread> spread(nodes.size());
    double probabilityAbs = 0, probabilityRel = 0, sampleProbabilityAbs = 0;
    int64_t probabilityUlps = 0;
    int textDiffers = 0, topChanges = 0;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f), nudge(-0.1f, 0.1f);
    for (int k = 0; k <= randomInputs; ++k) {
        vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
        for (size_t i = 0; i < input.length(); ++i)
            input.data()[i] = k == 0       ? sample.data()[i]
                              : k % 2 == 1 ? noise(rng)
                                           : std::min(1.0f, std::max(-1.0f, sample.data()[i] + nudge(rng)));
        runPair p;
        for (int a = 0; a < 2; ++a) {
            p.storage[a].reset(new brelo::runStorage(brelo::runStorageBytes));
            p.run[a].reset(new brelo::networkRun(plan, input, *contexts[a], p.storage[a].get()));
            p.run[a]->execute();
            if (p.run[a]->completed() != nodes.size()) return 2;
        }
        for (size_t step = 0; step < nodes.size(); ++step) {
            const vetra::tensor<float>& e = p.run[0]->output(step);
            const vetra::tensor<float>& f = p.run[1]->output(step);
            double largest = 0, difference = 0;
            for (size_t i = 0; i < e.length(); ++i) {
                largest = std::max(largest, std::fabs(double(e.data()[i])));
                difference = std::max(difference, std::fabs(double(f.data()[i]) - e.data()[i]));
            }
            if (largest > 0) {
                spread[step].relative = std::max(spread[step].relative, difference / largest);
                spread[step].ulps = std::max(spread[step].ulps, difference / ulpOf(largest));
            }
        }
        const vetra::tensor<float>& e = p.run[0]->result();
        const vetra::tensor<float>& f = p.run[1]->result();
        for (size_t i = 0; i < e.length(); ++i) {
            const double d = std::fabs(double(f.data()[i]) - e.data()[i]);
            probabilityAbs = std::max(probabilityAbs, d);
            if (e.data()[i] != 0) probabilityRel = std::max(probabilityRel, d / e.data()[i]);
            probabilityUlps = std::max(probabilityUlps, ulps(e.data()[i], f.data()[i]));
            if (k == 0) sampleProbabilityAbs = std::max(sampleProbabilityAbs, d);
        }
        const float* ep = e.data();
        const float* fp = f.data();
        topChanges += std::max_element(ep, ep + e.length()) - ep != std::max_element(fp, fp + f.length()) - fp;
        textDiffers += printed(e) != printed(f);
    }

    std::printf("fused against exact: the sample and %d random inputs, kernels %s %s\n", randomInputs,
                kernels::isaName(best.isa), kernels::familyName(best.family));
    std::printf("%-5s %-44s %-18s %14s %12s\n", "step", "node", "operator", "max rel diff", "max ulps");
    double worstRelative = 0;
    double worstUlps = 0;
    for (size_t step = 0; step < nodes.size(); ++step) {
        std::printf("%-5zu %-44s %-18s %14.3e %12.1f\n", step + 1, nodes[step].name.c_str(),
                    brelo::kindName(nodes[step].kind), spread[step].relative, spread[step].ulps);
        worstRelative = std::max(worstRelative, spread[step].relative);
        worstUlps = std::max(worstUlps, spread[step].ulps);
    }
    std::printf("largest over all nodes: relative %.3e, %.1f ulps\n", worstRelative, worstUlps);
    std::printf("probabilities: largest difference %.3e (sample %.3e), relative %.3e, %lld ulps\n", probabilityAbs,
                sampleProbabilityAbs, probabilityRel, (long long)probabilityUlps);
    std::printf("dense.out text differs in %d of %d runs; the most probable class changes in %d\n", textDiffers,
                randomInputs + 1, topChanges);
    return 0;
}
