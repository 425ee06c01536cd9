// Making pages resident before their first use, so that the page faults are
// taken by a helper thread instead of the thread that computes. The kernel
// maps the pages without writing their contents, so a helper may run beside
// a thread that already writes the same range. Needs Linux 5.14 or later.
#pragma once

#include <sched.h>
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

// Processors this process may run on.
inline int usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// One helper thread that populates ranges in the order given: the ranges
// that begin within the first aheadBytes at once, the rest after proceed(),
// so that memory is committed only for work that is sure to come. It stops
// early when asked or when the kernel refuses a range.
class pagePopulator {
public:
    pagePopulator() = default;
    pagePopulator(const pagePopulator&) = delete;
    pagePopulator& operator=(const pagePopulator&) = delete;
    ~pagePopulator() { stop(); }

    // False when no thread could be started; then nothing is populated.
    bool start(std::vector<pageRange> ranges, size_t aheadBytes) {
        stop();
        _ranges = std::move(ranges);
        _aheadBytes = aheadBytes;
        _stopping = false;
        _proceeding = false;
        _populated = 0;
        try {
            _helper = std::thread([this] { populateAll(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool running() const { return _helper.joinable(); }

    void proceed() {
        std::lock_guard<std::mutex> lock(_mutex);
        _proceeding = true;
        _wake.notify_one();
    }

    // Waits for every range.
    void finish() {
        proceed();
        if (_helper.joinable()) _helper.join();
    }

    // Lets the range under way finish, skips the rest.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
            _wake.notify_one();
        }
        if (_helper.joinable()) _helper.join();
    }

    // Ranges populated so far.
    size_t populated() const { return _populated.load(std::memory_order_relaxed); }

private:
    void populateAll() {
        size_t done = 0;
        for (const pageRange& range : _ranges) {
            if (done >= _aheadBytes) {
                std::unique_lock<std::mutex> lock(_mutex);
                _wake.wait(lock, [this] { return _proceeding || _stopping; });
            }
            if (_stopping.load(std::memory_order_relaxed) || !populatePages(range)) return;
            _populated.fetch_add(1, std::memory_order_relaxed);
            done += range.bytes;
        }
    }

    std::vector<pageRange> _ranges;
    size_t _aheadBytes = 0;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _proceeding = false;
    std::atomic<bool> _stopping{false};
    std::atomic<size_t> _populated{0};
    std::thread _helper;
};

}  // namespace vetra
