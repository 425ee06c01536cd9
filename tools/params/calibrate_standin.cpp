// Tunes the stand-in set's per-layer factors on one input and writes them in
// the form of the table in standin_factors.h. The network runs once; before each
// normalisation node the factor is chosen from the node's input, which the
// layers before have already produced with their tuned factors.
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "network_graph.h"
#include "network_run.h"
#include "parameter_set.h"
#include "standin_parameters.h"

namespace {

using namespace brelo;

class calibrator : public nodeObserver {
public:
    calibrator(std::vector<unsigned char>& blob) : _blob(blob) {
        const std::vector<parameterInfo>& manifest = parameterManifest();
        const std::vector<size_t> offsets = blobOffsets();
        for (size_t i = 0; i < manifest.size(); ++i) _where[manifest[i].name] = i;
        _offsets = offsets;
    }

    void beforeNode(size_t, const networkNode& node, const networkRun& run) override {
        if (node.kind == operatorKind::BatchNormalization) {
            const vetra::tensor<float> x = run.floatTensor(node.inputs[0]);
            const parameterInfo& scale = info(node.inputs[1]);
            // Raw per-channel draws: the scale's values for a factor of 1.
            const std::vector<int64_t> draws = standin::arrayValues(scale, standin::unit);
            const size_t channels = scale.count(), perChannel = x.length() / channels;
            double sum = 0;
            for (size_t c = 0; c < channels; ++c)
                for (size_t i = 0; i < perChannel; ++i) {
                    double v = double(x.data()[c * perChannel + i]) * draws[c] / standin::unit;
                    sum += v * v;
                }
            const double target = std::regex_match(node.name, residualBranch) ? 0.5 : 1.0;
            setFactor(scale, target / std::sqrt(sum / x.length()));
        } else if (node.kind == operatorKind::MatMul) {
            const vetra::tensor<float> x = run.floatTensor(node.inputs[0]);
            const parameterInfo& kernel = info(node.inputs[1]);
            const std::vector<int64_t> w = standin::arrayValues(kernel, standin::unit);
            const size_t outputs = kernel.shape[1];
            double sum = 0;
            for (size_t j = 0; j < outputs; ++j) {
                double logit = 0;
                for (size_t i = 0; i < kernel.shape[0]; ++i) logit += double(x.data()[i]) * w[i * outputs + j] / 1e6;
                sum += logit * logit;
            }
            setFactor(kernel, 1.0 / std::sqrt(sum / outputs));
        }
    }

    std::map<std::string, int64_t> factors;

private:
    const parameterInfo& info(const std::string& name) { return parameterManifest()[_where.at(name)]; }

    void setFactor(const parameterInfo& p, double factor) {
        const int64_t micro = std::llround(factor * standin::unit);
        factors[p.name] = micro;
        standin::encodeArray(p, standin::arrayValues(p, micro), _blob.data() + _offsets[_where.at(p.name)]);
    }

    const std::regex residualBranch{"block([5-9]|1[0-2])_sepconv3_bn"};
    std::vector<unsigned char>& _blob;
    std::map<std::string, size_t> _where;
    std::vector<size_t> _offsets;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLE TABLE_OUTPUT\n", argv[0]);
        return 1;
    }
    std::vector<unsigned char> blob = standin::makeBlob({});
    const std::vector<parameterInfo>& manifest = parameterManifest();
    const std::vector<size_t> offsets = blobOffsets();
    parameterSet parameters;
    for (size_t i = 0; i < manifest.size(); ++i) {
        unsigned char* at = blob.data() + offsets[i];
        if (manifest[i].type == elementType::int64)
            parameters.add(vetra::tensor<long>(reinterpret_cast<long*>(at), manifest[i].shape, manifest[i].name));
        else
            parameters.add(vetra::tensor<float>(reinterpret_cast<float*>(at), manifest[i].shape, manifest[i].name));
    }
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    if (!input.read(argv[1])) return 1;

    calibrator tune(blob);
    const fusionPlan plan(networkNodes(), parameters);
    networkRun run(plan, input);
    run.execute(&tune);
    const vetra::tensor<float> p = run.result();
    std::fprintf(stderr, "probabilities %g %g %g\n", p.data()[0], p.data()[1], p.data()[2]);
    std::FILE* table = std::fopen(argv[2], "w");
    if (!table) {
        std::perror(argv[2]);
        return 1;
    }
    for (const auto& [name, micro] : tune.factors)
        std::fprintf(table, "        {\"%s\", %lld},\n", name.c_str(), static_cast<long long>(micro));
    return std::fclose(table) == 0 ? 0 : 1;
}
