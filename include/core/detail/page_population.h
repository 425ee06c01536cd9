// Making pages resident before their first use, so that the page faults are
// taken by a helper thread instead of the thread that computes. The kernel
// maps the pages without writing their contents, so a helper may run beside
// a thread that already writes the same range. Needs Linux 5.14 or later.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vetra {

enum class pageUse { read, write };

// Bytes the process will read from or write to, in the order it will.
struct pageRange {
    const char* begin;
    size_t bytes;
    pageUse use;
};

// Whether this kernel populates on advice: an empty range tests the advice
// alone, without mapping anything.
inline bool pagePopulationSupported() {
    static const bool supported = madvise(reinterpret_cast<void*>(sysconf(_SC_PAGESIZE)), 0, MADV_POPULATE_WRITE) == 0;
    return supported;
}

// Maps every page overlapping the range: writable and zeroed for private
// anonymous memory, from the page cache for file pages. Threads may take
// disjoint ranges. False when the kernel refused part of it.
inline bool populatePages(const pageRange& range) {
    if (range.bytes == 0) return true;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = uintptr_t(range.begin) & ~(page - 1);
    const uintptr_t end = uintptr_t(range.begin) + range.bytes;
    const int advice = range.use == pageUse::write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
    return madvise(reinterpret_cast<void*>(first), end - first, advice) == 0;
}

// Helper threads that populate ranges in the order given: the ranges that
// begin within the first aheadBytes at once, the rest after proceed(), so
// that memory is committed only for work that is sure to come. Each range is
// taken once, from a counter shared with any thread that calls populateUpTo,
// so that the threads of a run can populate the first ranges together and
// leave the rest to the helpers. Everything stops early when asked or when
// the kernel refuses a range.
class pagePopulator {
public:
    pagePopulator() = default;
    pagePopulator(const pagePopulator&) = delete;
    pagePopulator& operator=(const pagePopulator&) = delete;
    ~pagePopulator() { stop(); }

    // False when no thread could be started; then nothing is populated
    // unless populateUpTo is called.
    bool start(std::vector<pageRange> ranges, size_t aheadBytes, int helpers = 1) {
        stop();
        _ranges = std::move(ranges);
        _offsets.assign(_ranges.size(), 0);
        for (size_t i = 1; i < _ranges.size(); ++i) _offsets[i] = _offsets[i - 1] + _ranges[i - 1].bytes;
        _aheadBytes = aheadBytes;
        _stopping = false;
        _proceeding = false;
        _next = 0;
        _populated = 0;
        try {
            for (int i = 0; i < helpers; ++i) _helpers.emplace_back([this] { populateAll(); });
        } catch (const std::system_error&) {
            if (_helpers.empty()) return false;
        }
        return !_helpers.empty();
    }

    bool running() const { return !_helpers.empty(); }

    void proceed() {
        std::lock_guard<std::mutex> lock(_mutex);
        _proceeding = true;
        _wake.notify_all();
    }

    // On the calling thread, the ranges not yet taken that begin within the
    // first bytes of the order; any number of threads at once.
    void populateUpTo(size_t bytes) {
        size_t i = _next.load(std::memory_order_relaxed);
        while (i < _ranges.size() && _offsets[i] < bytes && !_stopping.load(std::memory_order_relaxed)) {
            if (!_next.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) continue;
            populateOne(i);
            i = _next.load(std::memory_order_relaxed);
        }
    }

    // Waits for every range.
    void finish() {
        proceed();
        joinHelpers();
    }

    // Lets the ranges under way finish, skips the rest.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            _wake.notify_all();
        }
        joinHelpers();
    }

    // Ranges populated so far.
    size_t populated() const { return _populated.load(std::memory_order_relaxed); }

private:
    void populateOne(size_t i) {
        if (!populatePages(_ranges[i])) {
            _stopping = true;
            return;
        }
        _populated.fetch_add(1, std::memory_order_relaxed);
    }

    void populateAll() {
        for (;;) {
            const size_t i = _next.fetch_add(1, std::memory_order_relaxed);
            if (i >= _ranges.size()) return;
            if (_offsets[i] >= _aheadBytes) {
                std::unique_lock<std::mutex> lock(_mutex);
                _wake.wait(lock, [this] { return _proceeding || _stopping; });
            }
            if (_stopping.load(std::memory_order_relaxed)) return;
            populateOne(i);
        }
    }

    void joinHelpers() {
        for (std::thread& t : _helpers)
            if (t.joinable()) t.join();
        _helpers.clear();
    }

    std::vector<pageRange> _ranges;
    std::vector<size_t> _offsets;  // where each range begins in the order, in bytes
    size_t _aheadBytes = 0;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _proceeding = false;
    std::atomic<bool> _stopping{false};
    alignas(64) std::atomic<size_t> _next{0};  // the next range to take
    std::atomic<size_t> _populated{0};
    std::vector<std::thread> _helpers;
};

}  // namespace vetra
