#pragma once

// A trace of one run in Chrome's trace-event format, which about:tracing and
// Perfetto open: one complete event per node (its name, operator and output
// shape), and the input read, the network and the output write around them.
// On more than one thread, a lane ("tid") per thread as well, with each
// piece of a loop the thread ran, named after its node: a thread that waits
// shows as a gap in its lane. Only made when the program is asked for one,
// so a plain run reads no clock.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/detail/thread_pool.h"
#include "operators/detail/run_context.h"
#include "network_run.h"

namespace brelo {

class runProfile : public nodeObserver, public vetra::pieceObserver {
public:
    // The context's threads are watched while the profile lives; it must
    // outlive the profile.
    explicit runProfile(const vetra::runContext& context);
    ~runProfile() override;
    runProfile(const runProfile&) = delete;
    runProfile& operator=(const runProfile&) = delete;

    // A stretch of the run outside the nodes; file (or "") names what it read or wrote.
    void addPhase(const std::string& name, clock::time_point start, clock::time_point end, const std::string& file);

    void beforeNode(size_t step, const networkNode& node, const networkRun& run) override;
    void afterNode(size_t step, const networkNode& node, const networkRun& run) override;
    void piece(int thread, long begin, long end, clock::time_point start, clock::time_point finish) override;

    // The trace as one JSON document.
    std::string json() const;
    // Writes json() to path; false (errno set) when it could not.
    bool write(const std::string& path) const;

private:
    struct event {
        std::string name, category, op, file;
        std::vector<size_t> shape;
        double start = 0, duration = 0;  // microseconds from the origin
        bool behindConv = false;
        int thread = 0;
        long begin = 0, end = 0;  // a piece's range of its loop
    };
    struct pieceRecord {
        long begin, end;
        clock::time_point start, finish;
    };
    double microseconds(clock::time_point t) const;
    // The pieces run since the last call, as events named name.
    void addPieces(const std::string& name);

    const vetra::runContext& _context;
    clock::time_point _origin, _nodeStart;
    std::vector<event> _events;
    // By thread; each written only by its own thread during a loop.
    std::vector<std::vector<pieceRecord>> _pieces;
};

}  // namespace brelo
