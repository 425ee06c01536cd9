// A fixed pool of worker threads for splitting loops. parallelFor cuts
// [0, count) into contiguous pieces by a static rule (count, grain and thread
// count only), several per thread, and the threads take the next piece from
// a counter as they come free: a thread the host slows down, or a piece that
// costs more, holds up the loop by one piece, not by a thread's share, and
// one the host has not yet run when the loop begins holds up nothing. Every
// element is still computed by one thread, in the order of the plain loop:
// threads change speed, never bits. With one thread, the default,
// everything runs inline on the caller. A pool belongs to whoever made it
// (a run context, a test); there is no process-wide one.
//
// Plain std::thread and atomics rather than OpenMP: ThreadSanitizer knows
// these, and libgomp's own synchronisation would show as false races. Nor
// Eigen's ThreadPool: it queues a std::function per task and parks idle
// threads after a short spin, where a run's loops follow each other within
// microseconds; here one job is posted to workers that keep polling, and
// each piece costs one compare-and-swap.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "available_cpus.h"
#include "x86_target.h"

namespace vetra {

constexpr int maxThreadCount = 1024;

// Fewer elements than this in a range do not pay for handing it to a thread.
constexpr long minimumRangeElements = 1L << 15;

// The grain, in units of unitElements elements each, that keeps ranges at
// least minimumRangeElements long.
inline long rangeGrain(long unitElements) {
    unitElements = std::max(1L, unitElements);
    return (minimumRangeElements + unitElements - 1) / unitElements;
}

// Told of each piece the pool runs on its threads, when set: a profile's
// lanes. Thread 0 is the caller, 1 on the workers; each thread calls from
// itself only, so per-thread records need no lock, and they may be read
// once the loop has returned.
class pieceObserver {
public:
    typedef std::chrono::steady_clock clock;
    virtual ~pieceObserver() {}
    virtual void piece(int thread, long begin, long end, clock::time_point start, clock::time_point finish) = 0;
};

namespace threading {

// Pieces a loop gets per thread, enough that the last to finish holds the
// others up by little more than a quarter of a share.
constexpr int piecesPerThread = 4;

// How many pieces a loop gets: piecesPerThread per thread, never an empty one.
inline int rangeCount(long count, long grain, int threads) {
    const long grains = count / grain + (count % grain != 0);
    return int(std::min<long>(long(threads) * piecesPerThread, grains));
}

// Range `index` of `parts`: whole grains, the first ranges taking one grain
// more when they do not divide evenly; the last ends at count.
inline void rangeBounds(long count, long grain, int parts, int index, long& begin, long& end) {
    const long grains = count / grain + (count % grain != 0);
    const long each = grains / parts, extra = grains % parts;
    const long first = index * each + std::min<long>(index, extra);
    begin = first * grain;
    end = index == parts - 1 ? count : (first + each + (index < extra)) * grain;
}

// True on the pool's workers, and on a caller while it runs its own range:
// a parallelFor from there runs inline instead of waiting on itself.
inline bool& insideRange() {
    static thread_local bool inside = false;
    return inside;
}

inline void cpuRelax() {
#if VETRA_X86
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

class threadPool {
public:
    typedef void invoker(void* fn, long begin, long end);

    threadPool() = default;
    threadPool(const threadPool&) = delete;
    threadPool& operator=(const threadPool&) = delete;
    ~threadPool() { stopWorkers(); }

    int threads() const { return _threads.load(std::memory_order_relaxed); }

    // 1 to maxThreadCount; starts or stops workers only when the count
    // changes. Throws std::runtime_error when the system refuses a thread
    // (the pool is then back to one thread).
    void resize(int n) {
        if (n < 1 || n > maxThreadCount)
            throw std::invalid_argument("thread count " + std::to_string(n) + " is not 1 to " +
                                        std::to_string(maxThreadCount));
        if (insideRange()) throw std::logic_error("the thread count cannot change inside a parallel range");
        std::lock_guard<std::mutex> busy(_busy);
        if (n == threads()) return;
        stopWorkers();
        _errors.assign(size_t(n), nullptr);
        // Spinning only helps while every thread has a CPU of its own.
        _spin = n <= availableCpus();
        try {
            for (int i = 1; i < n; ++i) {
                _workers.emplace_back(new worker);
                worker* w = _workers.back().get();
                w->thread = std::thread([this, w, i] { workerLoop(*w, i); });
            }
        } catch (const std::system_error& e) {
            stopWorkers();
            throw std::runtime_error("could not start " + std::to_string(n) + " threads: " + e.code().message() + ".");
        } catch (...) {
            stopWorkers();
            throw;
        }
        _threads.store(n, std::memory_order_relaxed);
    }

    // Set between loops only, from the thread that runs them.
    void observe(pieceObserver* observer) { _observer.store(observer, std::memory_order_release); }

    void run(long count, long grain, invoker* invoke, void* fn) {
        std::unique_lock<std::mutex> busy(_busy, std::try_to_lock);
        const int parts = busy.owns_lock() ? rangeCount(count, grain, int(_workers.size()) + 1) : 1;
        // Another thread's loop holds the workers: this one runs alone.
        if (parts <= 1) {
            if (busy.owns_lock()) busy.unlock();
            invoke(fn, 0, count);
            return;
        }
        // No more threads than pieces; the caller is one of them.
        const int helpers = std::min(int(_workers.size()), parts - 1);
        _job = job{invoke, fn, count, grain};
        std::fill(_errors.begin(), _errors.begin() + helpers + 1, nullptr);
        _finished.store(0, std::memory_order_relaxed);
        ++_generation;
        // The caller takes the first piece without asking.
        _claims.store(claimWord(_generation, parts, 1), std::memory_order_release);
        for (int i = 1; i <= helpers; ++i) post(*_workers[size_t(i - 1)], _generation);
        runRanges(0, _generation, 0, parts);
        awaitPieces(parts);
        for (int i = 0; i <= helpers; ++i)
            if (_errors[size_t(i)]) std::rethrow_exception(_errors[size_t(i)]);
    }

private:
    // Each worker on cache lines of its own, so that posting to one does not
    // disturb the others' polling.
    struct alignas(64) worker {
        std::thread thread;
        std::atomic<unsigned> ticket{0};  // the generation of the last job posted to it
        std::atomic<bool> stop{false};
        std::atomic<bool> sleeping{false};
        std::mutex lock;
        std::condition_variable wake;
    };

    struct job {
        invoker* invoke;
        void* fn;
        long count, grain;
    };

    // How long a waiting thread polls before it sleeps: longer than the gaps
    // between the loops of one run, so that workers stay awake through it
    // (waking a sleeping one costs 100 to 300 microseconds on a VM).
    static constexpr std::chrono::microseconds spinTime{2000};

    // A loop's generation, its piece count and the next piece to take, in
    // one word. A helper that wakes after its loop has ended (the host ran
    // other work on its CPU) finds another generation there and takes
    // nothing, so a loop waits for its pieces only, never for a thread that
    // has not yet come to it; and while a helper holds a piece of its loop,
    // that loop, and so _job, stays.
    static_assert(maxThreadCount * piecesPerThread < 0x10000, "a loop's piece count fits 16 bits");
    static unsigned long long claimWord(unsigned generation, int parts, int next) {
        return (unsigned long long)generation << 32 | (unsigned long long)parts << 16 | (unsigned long long)next;
    }

    // The next piece of the loop of `generation`, and its piece count; -1
    // once that loop has no piece left or has ended.
    int takePiece(unsigned generation, int& parts) {
        unsigned long long word = _claims.load(std::memory_order_acquire);
        for (;;) {
            const int next = int(word & 0xffff);
            parts = int(word >> 16 & 0xffff);
            if (unsigned(word >> 32) != generation || next >= parts) return -1;
            if (_claims.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                return next;
        }
    }

    // Runs piece `first` of the loop of `generation` (none when negative),
    // then that loop's pieces as they come free. The first exception of the
    // thread is kept in its slot; its later pieces still run, so the loop
    // ends whole.
    void runRanges(int self, unsigned generation, int first, int parts) {
        const bool outer = insideRange();
        insideRange() = true;
        for (int index = first < 0 ? takePiece(generation, parts) : first; index >= 0;
             index = takePiece(generation, parts)) {
            pieceObserver* const observer = _observer.load(std::memory_order_acquire);
            long begin, end;
            rangeBounds(_job.count, _job.grain, parts, index, begin, end);
            const pieceObserver::clock::time_point start =
                observer ? pieceObserver::clock::now() : pieceObserver::clock::time_point();
            try {
                _job.invoke(_job.fn, begin, end);
            } catch (...) {
                if (!_errors[size_t(self)]) _errors[size_t(self)] = std::current_exception();
            }
            if (observer) observer->piece(self, begin, end, start, pieceObserver::clock::now());
            finishPiece(parts);
        }
        insideRange() = outer;
    }

    void finishPiece(int parts) {
        const bool last = _finished.fetch_add(1) + 1 == parts;
        if (last && _callerSleeping.load()) {
            { std::lock_guard<std::mutex> hold(_doneLock); }
            _done.notify_one();
        }
    }

    // Publishing the ticket and reading `sleeping` pair with the worker's
    // setting of `sleeping` and read of the ticket (and `_finished` with
    // `_callerSleeping` likewise): one of the two sides always sees the
    // other. Each side writes with an exchange, not a store: sequentially
    // consistent stores and loads alone would do in the language, and on
    // Arm, but qemu-user on an x86 host lets such a load pass the store
    // before it (a worker slept through its ticket there), not an exchange.
    static void post(worker& w, unsigned generation) {
        w.ticket.exchange(generation);
        if (w.sleeping.load()) {
            { std::lock_guard<std::mutex> hold(w.lock); }
            w.wake.notify_one();
        }
    }

    template <class Ready>
    bool spinUntil(Ready ready) const {
        if (!_spin) return false;
        const auto deadline = std::chrono::steady_clock::now() + spinTime;
        for (unsigned i = 1;; ++i) {
            if (ready()) return true;
            cpuRelax();
            if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return false;
        }
    }

    void workerLoop(worker& w, int index) {
        insideRange() = true;
        unsigned seen = 0;
        for (;;) {
            auto posted = [&] { return w.ticket.load(std::memory_order_acquire) != seen; };
            if (!spinUntil(posted)) {
                std::unique_lock<std::mutex> hold(w.lock);
                w.sleeping.exchange(true);
                while (w.ticket.load() == seen) w.wake.wait(hold);
                w.sleeping.store(false, std::memory_order_relaxed);
            }
            seen = w.ticket.load(std::memory_order_acquire);
            if (w.stop.load(std::memory_order_acquire)) return;
            runRanges(index, seen, -1, 0);
        }
    }

    void awaitPieces(int parts) {
        auto finished = [&] { return _finished.load(std::memory_order_acquire) == parts; };
        if (spinUntil(finished)) return;
        std::unique_lock<std::mutex> hold(_doneLock);
        _callerSleeping.exchange(true);
        while (_finished.load() != parts) _done.wait(hold);
        _callerSleeping.store(false, std::memory_order_relaxed);
    }

    void stopWorkers() {
        for (auto& w : _workers) {
            w->stop.store(true, std::memory_order_release);
            post(*w, w->ticket.load() + 1);
        }
        for (auto& w : _workers)
            if (w->thread.joinable()) w->thread.join();
        _workers.clear();
        _threads.store(1, std::memory_order_relaxed);
    }

    std::mutex _busy;  // one loop, or one resize, at a time
    std::vector<std::unique_ptr<worker>> _workers;
    std::vector<std::exception_ptr> _errors = std::vector<std::exception_ptr>(1);
    job _job{};
    unsigned _generation = 0;
    bool _spin = false;
    std::atomic<int> _threads{1};
    std::atomic<pieceObserver*> _observer{nullptr};
    alignas(64) std::atomic<unsigned long long> _claims{0};  // claimWord
    alignas(64) std::atomic<int> _finished{0};               // pieces of the current loop done
    std::atomic<bool> _callerSleeping{false};
    std::mutex _doneLock;
    std::condition_variable _done;
};

}  // namespace threading

// Calls fn(begin, end) once for each of at most piecesPerThread *
// pool.threads() contiguous pieces of [0, count), in whole multiples of grain
// except the last, on at most pool.threads() threads; the caller runs the
// first piece, and the call returns once all are done. An exception from fn
// comes back out here, after every range has finished.
template <class F>
void parallelFor(threading::threadPool& pool, long count, long grain, F&& fn) {
    if (grain < 1) grain = 1;
    if (count < 0) count = 0;
    if (count <= grain || pool.threads() == 1 || threading::insideRange()) {
        fn(0L, count);
        return;
    }
    typedef typename std::remove_reference<F>::type function;
    pool.run(
        count, grain, [](void* f, long begin, long end) { (*static_cast<function*>(f))(begin, end); },
        const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
}

}  // namespace vetra
