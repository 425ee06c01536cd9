// Parameters from a model file: read once for the process and shared by
// every classifier given it, mapped rather than copied, with the bits of
// the same parameters built in.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brelo/classifier.h"
#include "network_graph.h"
#include "parameter_file.h"

using namespace brelo;

namespace {

const std::string blob = BRELO_BLOB;

// How many mappings of path the process holds.
int mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++count;
    return count;
}

std::vector<float> sampleValues() {
    vetra::tensor<float> input(networkInputShape(), "", vetra::INIT_NONE);
    EXPECT_TRUE(input.read(BRELO_SAMPLE)) << BRELO_SAMPLE;
    return std::vector<float>(input.data(), input.data() + input.length());
}

TEST(ParameterFile, TwoClassifiersShareOneReadingOfTheFile) {
    classifierOptions options;
    options.keepEveryOutput = false;
    options.model = blob;
    classifier first(options), second(options);
    EXPECT_EQ(mappingsOf(blob), 1);
    // The arrays are shared; the tensors over them are each reader's own.
    const parameterFileResult a = sharedParameterFile(blob), b = sharedParameterFile(blob);
    EXPECT_NE(a.parameters, b.parameters);
    EXPECT_EQ(a.parameters->floatTensor("dense_kernel_0").data(), b.parameters->floatTensor("dense_kernel_0").data());
    EXPECT_TRUE(modelProblems(blob).empty());
    EXPECT_EQ(mappingsOf(blob), 1);

    const std::vector<float> values = sampleValues();
    classifier builtIn;
    const classification expected = builtIn.classify(values);
    ASSERT_TRUE(expected.ok()) << expected.error;
    for (classifier* c : {&first, &second}) {
        const classification got = c->classify(values);
        ASSERT_TRUE(got.ok()) << got.error;
        EXPECT_EQ(got.probabilities, expected.probabilities);
    }
}

// Tensor handles count their copies without atomics: classifiers of one
// model file on threads of their own must not share a handle.
TEST(ParameterFile, ClassifiersOfOneFileOnTwoThreadsAtOnce) {
    classifierOptions options;
    options.keepEveryOutput = false;
    options.model = blob;
    const std::vector<float> values = sampleValues();
    const classification expected = classifier().classify(values);
    ASSERT_TRUE(expected.ok()) << expected.error;
    std::vector<classification> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            classifier network(options);
            for (int i = t; i < int(got.size()); i += 2) got[i] = network.classify(values);
        });
    for (std::thread& t : threads) t.join();
    for (const classification& c : got) {
        ASSERT_TRUE(c.ok()) << c.error;
        EXPECT_EQ(c.probabilities, expected.probabilities);
    }
}

TEST(ParameterFile, ABlobIsMappedInPlace) {
    const parameterFileResult read = readParameterFile(blob);
    ASSERT_TRUE(read.parameters) << (read.problems.empty() ? "" : read.problems[0]);
    EXPECT_EQ(read.parameters->size(), 237u);
    const vetra::tensor<float> first = read.parameters->floatTensor("dense_kernel_0");
    ASSERT_NE(first.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data()) % 4096, 0u);
    std::ifstream in(blob, std::ios::binary);
    std::vector<float> head(first.length());
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size() * sizeof(float)));
    EXPECT_EQ(std::memcmp(head.data(), first.data(), head.size() * sizeof(float)), 0);
}

TEST(ParameterFile, AClassifierRefusesAnUnusableModel) {
    classifierOptions options;
    options.model = std::string(BRELO_SOURCE_DIR) + "/examples/hills.png";
    try {
        classifier refused(options);
        FAIL() << "a picture was taken for a model";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), modelProblems(options.model).at(0));
        EXPECT_NE(std::string(e.what()).find("is neither an ONNX model nor a parameter blob"), std::string::npos)
            << e.what();
    }
}

}  // namespace
