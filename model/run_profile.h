#pragma once

// A trace of one run in Chrome's trace-event format, which about:tracing and
// Perfetto open: one complete event per node (its name, operator and output
// shape), and the input read, the network and the output write around them.
// Only made when BRELO_PROFILE names a file, so a plain run reads no clock.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "network_run.h"

namespace brelo {

class runProfile : public nodeObserver {
public:
    typedef std::chrono::steady_clock clock;

    runProfile() : _origin(clock::now()) {}

    // A stretch of the run outside the nodes; file (or "") names what it read or wrote.
    void addPhase(const std::string& name, clock::time_point start, clock::time_point end, const std::string& file);

    void beforeNode(size_t step, const networkNode& node, const networkRun& run) override;
    void afterNode(size_t step, const networkNode& node, const networkRun& run) override;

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
    };
    double microseconds(clock::time_point t) const;

    clock::time_point _origin, _nodeStart;
    std::vector<event> _events;
};

// The file BRELO_PROFILE names, or "" when it is unset or empty.
std::string profileRequest();

}  // namespace brelo
