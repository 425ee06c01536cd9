// Pages made resident ahead of use: exactly the pages a range overlaps, and
// a helper that goes only so far ahead until told to proceed, and ranges
// shared out between helpers and the run's own threads.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/detail/page_population.h"

using namespace vetra;

namespace {

const size_t page = size_t(sysconf(_SC_PAGESIZE));

// A private anonymous mapping of a few pages, none resident yet.
class freshPages {
public:
    explicit freshPages(size_t count) : _count(count) {
        void* p = mmap(nullptr, count * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        _base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~freshPages() {
        if (_base) munmap(_base, _count * page);
    }
    char* base() const { return _base; }
    // One letter a page: 'r' resident, '.' not.
    std::string residency() const {
        std::vector<unsigned char> v(_count);
        if (mincore(_base, _count * page, v.data()) != 0) return "mincore failed";
        std::string s;
        for (unsigned char c : v) s += (c & 1) ? 'r' : '.';
        return s;
    }
    std::vector<pageRange> eachPage() const {
        std::vector<pageRange> ranges;
        for (size_t i = 0; i < _count; ++i) ranges.push_back({_base + i * page, page, pageUse::write});
        return ranges;
    }

private:
    size_t _count;
    char* _base;
};

bool waitFor(const pagePopulator& p, size_t populated) {
    for (int i = 0; i < 2000 && p.populated() < populated; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return p.populated() >= populated;
}

}  // namespace

TEST(PagePopulation, ExactlyThePagesARangeOverlaps) {
    if (!pagePopulationSupported()) GTEST_SKIP() << "this kernel does not populate on advice";
    struct Case {
        size_t offset, bytes;
        const char* resident;
    } cases[] = {
        {0, 1, "r......."},        {2 * page, page, "..r....."}, {2 * page + 100, 2 * page, "..rrr..."},
        {page - 1, 2, "rr......"}, {3 * page, 0, "........"},    {0, 8 * page, "rrrrrrrr"},
    };
    for (const Case& c : cases) {
        freshPages pages(8);
        ASSERT_NE(pages.base(), nullptr);
        ASSERT_EQ(pages.residency(), "........");
        EXPECT_TRUE(populatePages({pages.base() + c.offset, c.bytes, pageUse::write}));
        EXPECT_EQ(pages.residency(), c.resident) << c.offset << " + " << c.bytes;
        for (size_t i = 0; i < 8 * page; ++i) ASSERT_EQ(pages.base()[i], 0) << i;
    }
}

TEST(PagePopulation, HelperWaitsAheadUntilTheWorkIsSure) {
    if (!pagePopulationSupported()) GTEST_SKIP() << "this kernel does not populate on advice";
    for (bool proceed : {true, false}) {
        SCOPED_TRACE(proceed ? "told to proceed" : "stopped");
        freshPages pages(8);
        ASSERT_NE(pages.base(), nullptr);
        pagePopulator helper;
        // The third range begins within the first 2.5 pages, the fourth not.
        ASSERT_TRUE(helper.start(pages.eachPage(), 5 * page / 2));
        ASSERT_TRUE(waitFor(helper, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(helper.populated(), 3u);
        EXPECT_EQ(pages.residency(), "rrr.....");
        if (proceed) {
            helper.finish();
            EXPECT_EQ(helper.populated(), 8u);
            EXPECT_EQ(pages.residency(), "rrrrrrrr");
        } else {
            helper.stop();
            EXPECT_EQ(helper.populated(), 3u);
            EXPECT_EQ(pages.residency(), "rrr.....");
        }
    }
}

TEST(PagePopulation, HelpersAndRunThreadsTakeEachRangeOnce) {
    if (!pagePopulationSupported()) GTEST_SKIP() << "this kernel does not populate on advice";
    freshPages pages(16);
    ASSERT_NE(pages.base(), nullptr);
    pagePopulator helpers;
    // Two helpers populate four ranges, then each holds the next one, waiting.
    ASSERT_TRUE(helpers.start(pages.eachPage(), 4 * page, 2));
    ASSERT_TRUE(waitFor(helpers, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { helpers.populateUpTo(10 * page); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(pages.residency(), "rrrr..rrrr......");
    EXPECT_EQ(helpers.populated(), 8u);
    helpers.finish();
    EXPECT_EQ(pages.residency(), "rrrrrrrrrrrrrrrr");
    EXPECT_EQ(helpers.populated(), 16u) << "a range populated twice or not at all";
}
