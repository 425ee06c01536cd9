// Message lines shared by the tensor and operator libraries. They go to a
// sink: by default errors to standard error and warnings to standard output,
// each flushed by std::endl. A caller that must keep the process's streams
// clean (a library user's) installs a sink of its own for a scope.
//
// The sink in force is per thread, like the arena in storage_arena.h: a
// reportScope covers what its own thread reports, not lines written on other
// threads (a pool's workers report nothing; their exceptions come back to the
// caller instead).
#pragma once

#include <iostream>
#include <string>

namespace vetra {

class reportSink {
public:
    virtual ~reportSink() {}
    virtual void error(const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
};

class streamSink : public reportSink {
public:
    void error(const std::string& message) override { std::cerr << "Error: " << message << std::endl; }
    void warning(const std::string& message) override { std::cout << "Warn: " << message << std::endl; }
};

// Writes nothing; keeps the first error, the one the others follow from.
class firstErrorSink : public reportSink {
public:
    void error(const std::string& message) override {
        if (_errors++ == 0) _first = message;
    }
    void warning(const std::string&) override {}
    bool hasError() const { return _errors != 0; }
    // Forgets what came before: the next error is the first again.
    void clear() {
        _first.clear();
        _errors = 0;
    }
    const std::string& firstError() const { return _first; }

private:
    std::string _first;
    size_t _errors = 0;
};

// Never destroyed: a line may still come while the process exits.
inline reportSink& standardStreams() {
    static reportSink* const streams = new streamSink;
    return *streams;
}

inline reportSink*& currentReportSink() {
    static thread_local reportSink* current = &standardStreams();
    return current;
}

// Makes sink receive this thread's lines until the scope ends.
class reportScope {
public:
    explicit reportScope(reportSink& sink) : _previous(currentReportSink()) { currentReportSink() = &sink; }
    ~reportScope() { currentReportSink() = _previous; }
    reportScope(const reportScope&) = delete;
    reportScope& operator=(const reportScope&) = delete;

private:
    reportSink* const _previous;
};

inline void reportError(const std::string& message) { currentReportSink()->error(message); }

inline void reportWarning(const std::string& message) { currentReportSink()->warning(message); }

}  // namespace vetra
