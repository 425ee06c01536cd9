// What a run computes with: its kernel table, its threads and the sink its
// message lines go to. Operators and kernels are handed one and look nothing
// up elsewhere, so runs with different tables or thread counts live side by
// side in one process, and nothing one of them does changes what another
// sees.
#pragma once

#include <memory>
#include <utility>

#include "../../core/detail/report.h"
#include "../../core/detail/thread_pool.h"
#include "kernels/kernel_config.h"

namespace vetra {

class runContext {
public:
    // The table, and threads of a pool of the context's own: 1 to
    // maxThreadCount, else std::invalid_argument; std::runtime_error when the
    // system refuses a thread. The sink, which must outlive the context,
    // takes what its runs report.
    explicit runContext(const kernels::kernelConfig& table = kernels::processorKernels(), int threads = 1,
                        reportSink& sink = standardStreams())
        : _kernels(table), _ownPool(new threading::threadPool), _pool(_ownPool.get()), _sink(&sink) {
        _pool->resize(threads);
    }
    // The table on the caller's pool, which must outlive the context; runs
    // of contexts that share a pool take its workers in turn.
    runContext(const kernels::kernelConfig& table, threading::threadPool& pool, reportSink& sink = standardStreams())
        : _kernels(table), _pool(&pool), _sink(&sink) {}
    runContext(const runContext&) = delete;
    runContext& operator=(const runContext&) = delete;

    const kernels::kernelConfig& kernels() const { return _kernels; }
    // Where a run on this context sends its lines (with a reportScope on the
    // thread that runs it).
    reportSink& sink() const { return *_sink; }
    int threads() const { return _pool->threads(); }

    // vetra::parallelFor on the context's threads.
    template <class F>
    void parallelFor(long count, long grain, F&& fn) const {
        vetra::parallelFor(*_pool, count, grain, std::forward<F>(fn));
    }

    // Every piece the context's threads run is told to observer from now
    // on; null stops it. Not while a loop runs.
    void observePieces(pieceObserver* observer) const { _pool->observe(observer); }

private:
    const kernels::kernelConfig _kernels;
    const std::unique_ptr<threading::threadPool> _ownPool;
    threading::threadPool* const _pool;
    reportSink* const _sink;
};

// For operators and kernels that are handed no context: the processor's best
// table in the exact arithmetic, on the calling thread alone, lines to the
// process's streams. Shared by the process, and never changes.
inline const runContext& defaultRunContext() {
    static const runContext context;
    return context;
}

}  // namespace vetra
