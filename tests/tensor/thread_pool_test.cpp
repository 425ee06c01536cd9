// The pool behind parallelFor: how it cuts a loop, which threads run the
// pieces, that its workers live from one resize to the next, and
// that a throwing piece neither hangs the caller nor breaks the pool.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "core/detail/available_cpus.h"
#include "core/detail/thread_pool.h"

namespace {

struct piece {
    long begin, end;
    std::thread::id thread;
    bool operator<(const piece& other) const { return begin < other.begin; }
};

std::vector<piece> piecesOf(vetra::threading::threadPool& pool, long count, long grain) {
    std::mutex lock;
    std::vector<piece> pieces;
    vetra::parallelFor(pool, count, grain, [&](long begin, long end) {
        std::lock_guard<std::mutex> hold(lock);
        pieces.push_back({begin, end, std::this_thread::get_id()});
    });
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

int taskCount() {
    int tasks = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) tasks += e->d_name[0] != '.';
        closedir(d);
    }
    return tasks;
}

// A thread that has been joined may still be listed for a moment.
int settledTaskCount(int expected) {
    int tasks = taskCount();
    for (int i = 0; i < 200 && tasks != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tasks = taskCount();
    }
    return tasks;
}

class ThreadPool : public testing::Test {
protected:
    vetra::threading::threadPool pool;
};

}  // namespace

TEST_F(ThreadPool, PiecesCoverTheRangeOnceInWholeGrainsSeveralPerThread) {
    const long cases[][2] = {{0, 1}, {1, 1},  {2, 1},   {5, 1},    {6, 6},
                             {7, 6}, {10, 3}, {100, 7}, {1000, 1}, {(1L << 20) + 5, 4096}};
    for (int threads : {1, 2, 3, 7, 11, 16}) {
        pool.resize(threads);
        ASSERT_EQ(pool.threads(), threads);
        for (const auto& c : cases) {
            const long count = c[0], grain = c[1];
            SCOPED_TRACE(testing::Message() << threads << " threads, count " << count << ", grain " << grain);
            const std::vector<piece> pieces = piecesOf(pool, count, grain);
            const long grains = (count + grain - 1) / grain;
            // One piece inline on one thread; else four a thread while there are grains.
            ASSERT_EQ(long(pieces.size()), threads == 1 ? 1L : std::max(1L, std::min<long>(4L * threads, grains)));
            long next = 0;
            std::vector<std::thread::id> seen;
            for (size_t i = 0; i < pieces.size(); ++i) {
                EXPECT_EQ(pieces[i].begin, next);
                EXPECT_TRUE(pieces[i].end > pieces[i].begin || count == 0);
                if (i + 1 < pieces.size()) {
                    EXPECT_EQ((pieces[i].end - pieces[i].begin) % grain, 0);
                }
                next = pieces[i].end;
                if (std::count(seen.begin(), seen.end(), pieces[i].thread) == 0) seen.push_back(pieces[i].thread);
            }
            EXPECT_LE(long(seen.size()), threads) << "more threads than the pool has";
            EXPECT_EQ(next, count);
            EXPECT_EQ(pieces[0].thread, std::this_thread::get_id()) << "the caller runs the first piece";
            // The cut depends on nothing but count, grain and thread count.
            const std::vector<piece> again = piecesOf(pool, count, grain);
            ASSERT_EQ(again.size(), pieces.size());
            for (size_t i = 0; i < pieces.size(); ++i)
                EXPECT_TRUE(again[i].begin == pieces[i].begin && again[i].end == pieces[i].end);
        }
    }
}

TEST_F(ThreadPool, WorkersStartOnceForEachThreadCount) {
    const int alone = taskCount();  // the sanitizers may run threads of their own
    for (int threads : {7, 2, 7, 1, 3}) {
        pool.resize(threads);
        EXPECT_EQ(settledTaskCount(alone + threads - 1), alone + threads - 1) << threads << " threads";
        std::atomic<long> sum{0};
        for (int call = 0; call < 200; ++call)
            vetra::parallelFor(pool, 1000, 1, [&](long begin, long end) { sum += end - begin; });
        EXPECT_EQ(sum.load(), 200 * 1000);
        EXPECT_EQ(taskCount(), alone + threads - 1) << "threads started or stopped by calls";
    }
}

// More threads than CPUs: helpers sleep between loops and often wake after
// theirs has ended, while the next one runs. Loops on every thread take
// turns with loops of two pieces whose second throws: each loop must end
// with its elements done once, and the throw must reach the caller, which
// it would not from a late helper the two-piece loop has no slot for.
TEST_F(ThreadPool, HelpersThatWakeLateTakeNoPieceOfALaterLoop) {
    pool.resize(std::min(vetra::maxThreadCount, 3 * vetra::availableCpus() + 1));
    for (int loop = 0; loop < 4000; ++loop) {
        const bool twoPieces = loop % 2;
        std::vector<int> done(size_t(twoPieces ? 2 : 64 + loop % 7), 0);
        bool thrown = false;
        try {
            vetra::parallelFor(pool, long(done.size()), 1, [&](long begin, long end) {
                for (long i = begin; i < end; ++i) ++done[size_t(i)];
                if (twoPieces && begin == 1) throw std::runtime_error("second piece");
            });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        ASSERT_EQ(std::count(done.begin(), done.end(), 1), long(done.size())) << "loop " << loop;
        ASSERT_EQ(thrown, twoPieces) << "loop " << loop;
    }
}

TEST_F(ThreadPool, AThrowingPieceComesBackToTheCallerAfterTheOthersFinish) {
    pool.resize(3);
    for (long thrower : {0L, 1L, 2L}) {
        std::atomic<int> finished{0};
        try {
            vetra::parallelFor(pool, 3, 1, [&](long begin, long) {
                if (begin == thrower) throw std::runtime_error("piece " + std::to_string(begin));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
            ADD_FAILURE() << "no exception from piece " << thrower;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "piece " + std::to_string(thrower));
        }
        EXPECT_EQ(finished.load(), 2) << "returned before the other pieces were done";
    }
    EXPECT_EQ(piecesOf(pool, 30, 1).size(), 12u) << "the pool works after an exception";
}

TEST_F(ThreadPool, NestedAndConcurrentLoopsRunWithoutWaitingOnEachOther) {
    pool.resize(4);
    // A loop inside a piece runs whole, inline, on that piece's thread.
    std::atomic<int> inline_{0}, inner{0};
    vetra::parallelFor(pool, 4, 1, [&](long, long) {
        const std::thread::id self = std::this_thread::get_id();
        vetra::parallelFor(pool, 100, 1, [&](long begin, long end) {
            inline_ += begin == 0 && end == 100 && std::this_thread::get_id() == self;
            ++inner;
        });
    });
    EXPECT_EQ(inner.load(), 4);
    EXPECT_EQ(inline_.load(), 4);

    // Two callers at once: whichever finds the workers busy runs alone.
    std::vector<long> totals(2, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([this, &totals, t] {
            for (int call = 0; call < 300; ++call) {
                std::atomic<long> sum{0};
                vetra::parallelFor(pool, 1000, 10, [&](long begin, long end) {
                    for (long i = begin; i < end; ++i) sum += i;
                });
                totals[size_t(t)] += sum.load() == 999L * 1000 / 2;
            }
        });
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(totals[0], 300);
    EXPECT_EQ(totals[1], 300);
}

// Records what the pool tells it, each thread into its own list.
struct pieceLog : vetra::pieceObserver {
    explicit pieceLog(int threads) : byThread(size_t(threads)) {}
    void piece(int thread, long begin, long end, clock::time_point start, clock::time_point finish) override {
        ASSERT_LT(size_t(thread), byThread.size());
        EXPECT_LE(start, finish);
        byThread[size_t(thread)].push_back({begin, end, std::this_thread::get_id()});
    }
    std::vector<std::vector<::piece>> byThread;
};

TEST_F(ThreadPool, AnObserverIsToldOfEveryPieceByTheThreadThatRanIt) {
    pool.resize(3);
    pieceLog log(3);
    pool.observe(&log);
    const std::vector<piece> pieces = piecesOf(pool, 1000, 10);
    pool.observe(nullptr);
    piecesOf(pool, 1000, 10);  // not told once stopped
    std::vector<piece> told;
    for (size_t thread = 0; thread < log.byThread.size(); ++thread)
        for (const piece& p : log.byThread[thread]) {
            EXPECT_EQ(p.thread == std::this_thread::get_id(), thread == 0) << "thread 0 is the caller";
            told.push_back(p);
        }
    std::sort(told.begin(), told.end());
    ASSERT_EQ(told.size(), pieces.size());
    for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_TRUE(told[i].begin == pieces[i].begin && told[i].end == pieces[i].end) << i;
        EXPECT_EQ(told[i].thread, pieces[i].thread) << i;
    }
}

TEST_F(ThreadPool, CountsOutsideOneTo1024AreRefused) {
    for (int n : {0, -1, 1025}) EXPECT_THROW(pool.resize(n), std::invalid_argument) << n;
    EXPECT_EQ(pool.threads(), 1);
}

TEST(AvailableCpus, QuotaRoundsUpAndMaxMeansNoLimit) {
    const std::tuple<const char*, long> quotas[] = {{"max 100000\n", 0},    {"100000 100000\n", 1},
                                                    {"150000 100000\n", 2}, {"50000 100000\n", 1},
                                                    {"800000 100000", 8},   {"", 0},
                                                    {"-1 100000\n", 0}};
    for (const auto& q : quotas) EXPECT_EQ(vetra::cpusOfQuota(std::get<0>(q)), std::get<1>(q)) << std::get<0>(q);
    const int cpus = vetra::availableCpus();
    EXPECT_GE(cpus, 1);
    EXPECT_LE(cpus, vetra::affinityCpus());
}
