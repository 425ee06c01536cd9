#include "brelo/classifier.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "classify_observed.h"
#include "core/detail/thread_pool.h"
#include "core/tensor"
#include "embedded_parameters.h"
#include "network_graph.h"
#include "fusion_plan.h"
#include "memory_plan.h"
#include "network_run.h"
#include "parameter_file.h"
#include "run_options.h"
#include "run_storage.h"

namespace brelo {

namespace {

// Views of the built-in arrays are made for each classifier, as cheap as a
// look-up: a view that could not be made then fails that classifier alone.
std::shared_ptr<const parameterSet> parametersFor(const std::string& model) {
    if (model.empty()) return std::make_shared<parameterSet>(embeddedParameters());
    parameterFileResult read = sharedParameterFile(model);
    if (read.parameters) return read.parameters;
    std::string lines;
    for (const std::string& p : read.problems) lines += (lines.empty() ? "" : "\n") + p;
    throw std::invalid_argument(lines);
}

}  // namespace

struct threadGroup::pool {
    vetra::threading::threadPool threads;
};

threadGroup::threadGroup(int threads) : _pool(new pool) { _pool->threads.resize(threads); }
threadGroup::~threadGroup() = default;
int threadGroup::threads() const { return _pool->threads.threads(); }

struct classifier::state {
    // Members go in reverse: the storage before the parameters it reads, the
    // plan before the parameters and nodes it refers to, the context before
    // the sink it reports to.
    // The library's lines stay off the caller's streams; a call says why it
    // failed in a sentence of its own, with the first of them.
    vetra::firstErrorSink messages;
    std::unique_ptr<const vetra::runContext> context;
    std::shared_ptr<const parameterSet> parameters;
    const fusionPlan plan;
    const memoryPlan memory;
    runStorage storage;
    bool keepEveryOutput;

    explicit state(const classifierOptions& options)
        : context(contextOf(options, messages)),
          parameters(parametersFor(options.model)),
          plan(networkNodes(), *parameters),
          memory(plan),
          storage(options.keepEveryOutput ? runStorageBytes : plannedRunStorageBytes,
                  parameterReads(networkNodes(), *parameters), !options.keepEveryOutput),
          keepEveryOutput(options.keepEveryOutput) {}

    static std::unique_ptr<const vetra::runContext> contextOf(const classifierOptions& options,
                                                              vetra::reportSink& sink) {
        return makeRunContext(options, options.sharedThreads ? &options.sharedThreads->_pool->threads : nullptr, sink);
    }
};

std::vector<std::string> modelProblems(const std::string& path) {
    return path.empty() ? std::vector<std::string>() : sharedParameterFile(path).problems;
}

namespace {

classification failure(classifyStatus status, const std::string& reason) {
    classification c;
    c.status = status;
    c.error = reason;
    return c;
}

}  // namespace

classifier::classifier(const classifierOptions& options) {
    vetra::firstErrorSink quiet;
    vetra::reportScope scope(quiet);
    vetra::clearAllocationFailure();
    _state.reset(new state(options));
    // A parameter tensor without its counter: the heap is too short for a
    // call anyway, and a constructor has only this way to say why.
    if (vetra::allocationFailed()) {
        vetra::clearAllocationFailure();
        _state.reset();
        throw std::bad_alloc();
    }
}

classifier::classifier(classifier&&) noexcept = default;
classifier& classifier::operator=(classifier&&) noexcept = default;
classifier::~classifier() = default;

size_t classifier::arenaBytes() const {
    const vetra::storageArena* arena = _state ? _state->storage.arena() : nullptr;
    return arena ? arena->capacity() : 0;
}

classification classifyObserved(classifier& c, const float* values, size_t count, nodeObserver* observer) {
    if (!c._state) return failure(classifyStatus::failed, "the classifier was moved from.");
    if (values == nullptr || count != classifier::inputLength)
        return failure(classifyStatus::badInput, "the input holds " + std::to_string(values ? count : 0) + " values, " +
                                                     std::to_string(classifier::inputLength) + " are needed.");
    classifier::state& s = *c._state;
    // Each call's first error is its own; the input's wrapping reports there
    // too.
    s.messages.clear();
    const vetra::reportScope scope(s.context->sink());
    // The last call's outputs are all released: this one writes over their
    // pages, and every node is computed again.
    if (vetra::storageArena* arena = s.storage.arena()) arena->rewind();
    // The run only reads its input.
    vetra::tensor<float> input(const_cast<float*>(values), networkInputShape(), "");
    networkRun run(s.plan, input, *s.context, &s.storage);
    if (!s.keepEveryOutput) run.followMemoryPlan(s.memory);
    run.execute(observer);
    if (run.starved()) {
        vetra::clearAllocationFailure();
        return failure(classifyStatus::outOfMemory, "out of memory at node " +
                                                        networkNodes()[run.completed() - 1].name +
                                                        ": the network could not be evaluated.");
    }
    const vetra::tensor<float> result = run.result();
    classification done;
    if (result.data() == nullptr || result.length() != done.probabilities.size())
        return failure(classifyStatus::failed,
                       "the network gave no three probabilities" +
                           (s.messages.hasError() ? ": " + s.messages.firstError() : std::string(".")));
    for (size_t i = 0; i < done.probabilities.size(); ++i) {
        done.probabilities[i] = result.data()[i];
        if (!std::isfinite(done.probabilities[i]))
            return failure(classifyStatus::notANumber,
                           "the network's output is not a number: its input's values overflow the arithmetic.");
    }
    done.status = classifyStatus::ok;
    return done;
}

const vetra::runContext& runContextOf(const classifier& c) {
    return c._state ? *c._state->context : vetra::defaultRunContext();
}

void leaveStorageToExit(classifier& c) {
    if (c._state && c._state->storage.arena()) c._state->storage.arena()->leaveMappingToExit();
}

classification classifier::classify(const float* values, size_t count) {
    try {
        return classifyObserved(*this, values, count, nullptr);
    } catch (const std::bad_alloc&) {
        vetra::clearAllocationFailure();
        return failure(classifyStatus::outOfMemory, "out of memory.");
    } catch (const std::exception& e) {
        vetra::clearAllocationFailure();
        return failure(classifyStatus::failed, e.what());
    }
}

}  // namespace brelo
