// The network as a library: a classifier is built once (parameter views, the
// storage of one run's node outputs) and then classifies any number of
// inputs, each with exactly the bits the brelo program writes for it. It
// keeps its storage between calls, so only the first call takes page faults
// for the node outputs.
//
// One classifier serves one thread at a time; run several at once with one
// classifier per thread. Each classifier owns what it computes with: its
// kernels (level, arithmetic, or the plain loops) and its threads, or threads
// it is handed to share with others. Classifiers with different options run
// side by side in one process, each with its own bits; nothing is set for
// the whole process.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vetra {
class runContext;
}

namespace brelo {

class nodeObserver;

enum class classifyStatus {
    ok,
    // The input is not 196,608 values.
    badInput,
    // Memory ran out during the call.
    outOfMemory,
    // Anything else, such as a call on a classifier moved from.
    failed,
    // The probabilities are not three finite numbers: the input's values
    // (a NaN, an infinity, or ones so large that sums of them overflow) are
    // beyond the arithmetic.
    notANumber
};

struct classification {
    classifyStatus status = classifyStatus::failed;
    // The three class probabilities, in the network's order.
    std::array<float, 3> probabilities{};
    // One sentence when the call failed, else empty.
    std::string error;

    bool ok() const { return status == classifyStatus::ok; }
};

// The kernels' instruction-set level; a level the processor lacks is
// lowered to the best it has of its own architecture (x86: avx2, avx512;
// 64-bit Arm: neon), best is the processor's best. Every level gives the
// same bits.
enum class kernelLevel { scalar, avx2, avx512, neon, best };

// How Conv and MatMul form their product-sums: exact rounds each product and
// each sum, fused rounds each term once (std::fma). The two give different
// bits; each is the same on every level and thread count.
enum class sumArithmetic { exact, fused };

// Threads that several classifiers share; a loop that finds them busy with
// another classifier's runs on its caller alone.
class threadGroup {
public:
    // Throws as the classifier's constructor does for its threads.
    explicit threadGroup(int threads);
    threadGroup(const threadGroup&) = delete;
    threadGroup& operator=(const threadGroup&) = delete;
    ~threadGroup();
    int threads() const;

private:
    friend class classifier;
    struct pool;
    std::unique_ptr<pool> _pool;
};

struct classifierOptions {
    // Threads of the classifier's own, 1 to 1024 (vetra::maxThreadCount).
    int threads = 1;
    // Or threads shared with other classifiers (threads is then not read);
    // the group must outlive the classifier.
    threadGroup* sharedThreads = nullptr;
    kernelLevel level = kernelLevel::best;
    sumArithmetic arithmetic = sumArithmetic::exact;
    // The operators' plain loops instead of the fast kernels: the same bits,
    // slower; the oracle the kernels are held to.
    bool reference = false;
    // false: each node output is kept only while a later node reads it, its
    // block then handed to a later output, and the 32 normalisations that only
    // the Relu or Add computed with them reads are not stored at all; the
    // arena is then a fraction of the size, and the layers read what was
    // written last. true: every node's output kept for the call, as the brelo
    // program keeps them (213 MiB). The same probabilities bit for bit.
    bool keepEveryOutput = false;
    // A model file: an ONNX model of this network (input input_2, output
    // Softmax, its 237 parameters) or a parameter blob of
    // tools/params/import_onnx.py. Empty: the parameters built in. A file is
    // read once for the process; every classifier given it shares its
    // parameters.
    std::string model;
};

// What keeps a model file from being used, one sentence each (every missing
// parameter, wrong element type or wrong shape); none when it can be. A
// usable file is read here once for the process, as a classifier would.
std::vector<std::string> modelProblems(const std::string& path);

class classifier {
public:
    // One image, 256 x 256 pixels, three channels last, row by row.
    static constexpr size_t inputLength = 256 * 256 * 3;

    // Throws std::invalid_argument for a thread count out of range or a
    // level or arithmetic that is none of the above or a model file that
    // cannot be used (modelProblems' sentences, one a line),
    // std::runtime_error when the threads cannot be started and
    // std::bad_alloc when memory runs out. It writes nothing to the
    // process's streams.
    explicit classifier(const classifierOptions& options = classifierOptions());
    classifier(const classifier&) = delete;
    classifier& operator=(const classifier&) = delete;
    classifier(classifier&&) noexcept;
    classifier& operator=(classifier&&) noexcept;
    ~classifier();

    // Never throws and writes nothing to the process's streams: a failure
    // comes back as a status and a one-sentence reason (the tensor library's
    // lines are kept from the streams for the call), and the next call is
    // unaffected by it.
    classification classify(const float* values, size_t count);
    classification classify(const std::vector<float>& values) { return classify(values.data(), values.size()); }

    // Bytes of the arena that holds one call's node outputs.
    size_t arenaBytes() const;

private:
    struct state;
    friend classification classifyObserved(classifier&, const float*, size_t, nodeObserver*);
    friend void leaveStorageToExit(classifier&);
    friend const vetra::runContext& runContextOf(const classifier&);
    std::unique_ptr<state> _state;
};

}  // namespace brelo
