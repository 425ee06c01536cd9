// The tensor text format: reading held to formatted stream input (bad
// tokens, long and random numbers, a huge line in constant memory), writing
// with six significant digits, and a file replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/tensor"
#include "stream_reference.h"

using namespace vetra;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

class TensorFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brelo_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
};

using reference::streamValues;

}  // namespace

TEST_F(TensorFile, ReadFillsInFlatOrderWhateverTheLines) {
    const char* layouts[] = {"1 2 3\n4 5 6\n", "1\n2\n3\n4\n5\n6", "1 2 3 4 5 6", "1\t2  3\r\n4 5 6\r\n",
                             "\n\n1 2\n\n3 4 5 6 7"};
    for (const char* text : layouts) {
        tensor<float> t({2, 3}, "");
        CaptureStdout();
        EXPECT_TRUE(t.read(file("in.txt", text)));
        EXPECT_EQ(GetCapturedStdout(), "reading file " + dir + "/in.txt.\n");
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t.data()[i], float(i + 1)) << text;
    }
}

TEST_F(TensorFile, ReadStopsLinesAtBadTokensAndReportsShortFiles) {
    struct Case {
        const char* text;
        size_t length;
        std::vector<float> stored;
        bool result;
    } cases[] = {
        {"1,2,3", 3, {1}, false},
        {"1 x 2\n3", 2, {1, 3}, true},
        {"1.5abc 7\n8", 2, {1.5f, 8}, true},
        {"nan 1\ninf 2\n3", 1, {3}, true},
        {"", 2, {}, false},
        {"   \n\t\n", 2, {}, false},
    };
    for (const Case& c : cases) {
        tensor<float> t({c.length}, "x", INIT_VALUE, -7.0f);
        CaptureStdout();
        EXPECT_EQ(t.read(file("in.txt", c.text)), c.result) << c.text;
        EXPECT_EQ(GetCapturedStdout(), "reading file " + dir + "/in.txt for tensor x.\n");
        for (size_t i = 0; i < c.length; ++i)
            EXPECT_EQ(t.data()[i], i < c.stored.size() ? c.stored[i] : -7.0f) << c.text << " element " << i;
    }
    tensor<float> empty = NULL_TENSOR<float>();
    CaptureStdout();
    EXPECT_TRUE(empty.read(file("any.txt", "1 2 3")));
    GetCapturedStdout();
}

TEST_F(TensorFile, ReaderAgreesWithFormattedStreamInput) {
    const char* texts[] = {"+1 -2 +.5 -.5 1. .5e1 1.e2",
                           "0x1p3 5\n6",
                           "1e 5\n6",
                           "1e+ 5\n7",
                           "1.2.3",
                           "1e5e3 4",
                           "1-2+3",
                           ". 9\n10",
                           "3.4028235e38 3.4028236e38\n9",
                           "1e39 2\n-1e39\n3",
                           "1e-50 -1e-50 1e-40 1.4e-45 7e-46",
                           "-0 0 -0.0e0",
                           "00012 -0009 0000.5",
                           "1E3 1E-3 1e+03",
                           "e5\n1",
                           "--1\n2",
                           "+-1\n3",
                           "1\v2\f3\r4",
                           "1..2",
                           "0.1 0.2 0.3 0.7 2.675 1e-7",
                           "16777217 16777219 33554435",
                           "1e0000000000000000000000000003 1e-0000000000000000000000000045",
                           "inf 1\nINF 2\nnan 3\nNaN 4\ninfinity 5\n-inf 6",
                           "0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280 1",
                           "340282356779733661637539395458142568448 340282356779733661637539395458142568447",
                           "1,5 2\n3"};
    for (const char* text : texts) {
        std::vector<float> expected = streamValues(text, 16);
        tensor<float> t({16}, "");
        CaptureStdout();
        readOutcome outcome = t.readValues(file("in.txt", text));
        GetCapturedStdout();
        ASSERT_EQ(outcome.stored, expected.size()) << text;
        // memcmp must not see the null data() of an empty vector, even for no bytes.
        EXPECT_TRUE(expected.empty() || std::memcmp(t.data(), expected.data(), expected.size() * sizeof(float)) == 0)
            << text;
    }
}

TEST_F(TensorFile, ReaderAgreesWithStreamOnLongTokens) {
    // Digit strings longer than the digits the reader keeps still round as the stream does.
    std::string halfway = "16777217" + std::string(1000, '0');  // 2^24 + 1 scaled: a tie
    std::string above = halfway + "1";
    std::string tiny = "0." + std::string(3000, '0') + "1 2";
    std::string longFraction = "1." + std::string(5000, '3');
    std::string huge = std::string(2000, '9');
    for (const std::string& text : {halfway, above, tiny, longFraction, huge, halfway + "e-1000"}) {
        std::vector<float> expected = streamValues(text, 4);
        tensor<float> t({4}, "");
        CaptureStdout();
        readOutcome outcome = t.readValues(file("in.txt", text));
        GetCapturedStdout();
        ASSERT_EQ(outcome.stored, expected.size()) << text.substr(0, 40);
        EXPECT_TRUE(expected.empty() || std::memcmp(t.data(), expected.data(), expected.size() * sizeof(float)) == 0)
            << text.substr(0, 40);
    }
}

TEST_F(TensorFile, ReadOfMissingFileOrDirectoryReports) {
    for (std::string path : {dir + "/missing.txt", dir}) {
        tensor<float> t({2}, "", INIT_VALUE, 4.0f);
        CaptureStdout();
        CaptureStderr();
        EXPECT_FALSE(t.read(path));
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "Error: Could not open file " + path + ".\n");
        EXPECT_EQ(t.data()[0], 4.0f);
    }
}

TEST_F(TensorFile, ReadsAHugeLineInConstantMemory) {
    // 512 MiB of blanks and digits without a line feed, piped into a child
    // whose address space is capped far below that.
    std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = fork();
    if (writer == 0) {
        std::FILE* out = std::fopen(fifo.c_str(), "w");
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 512; ++i) std::fwrite(block.data(), 1, block.size(), out);
        std::fputs("1 2 3", out);
        std::fclose(out);
        _exit(0);
    }
    pid_t reader = fork();
    if (reader == 0) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs the address space
        rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
#endif
        tensor<float> t({3}, "");
        bool ok = t.read(fifo);
        _exit(ok && t.data()[0] == 1 && t.data()[2] == 3 ? 0 : 1);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TensorFile, WriteUsesSixSignificantDigitsOnOneLine) {
    float values[] = {0.1f, 2.0f, 1.5e7f, -2.5f, 0.0f, 1e-6f, 1.0f / 3.0f, 1234567.0f};
    tensor<float> t(values, {8}, "");
    std::string path = dir + "/out.txt";
    CaptureStdout();
    EXPECT_TRUE(t.write(path));
    EXPECT_EQ(GetCapturedStdout(), "writing file " + path + ".\n");
    EXPECT_EQ(contents(path), "0.1 2 1.5e+07 -2.5 0 1e-06 0.333333 1.23457e+06");

    tensor<float> named(values, {2}, "probs");
    CaptureStdout();
    EXPECT_TRUE(named.write(path));
    EXPECT_EQ(GetCapturedStdout(), "writing file " + path + " for tensor probs.\n");

    tensor<float> empty = NULL_TENSOR<float>();
    CaptureStdout();
    EXPECT_TRUE(empty.write(path));
    GetCapturedStdout();
    EXPECT_EQ(contents(path), "");
}

TEST_F(TensorFile, WriteRoundTripsThroughRead) {
    tensor<float> t({1000}, "", INIT_RANDOM);
    std::string path = dir + "/round.txt";
    CaptureStdout();
    ASSERT_TRUE(t.write(path));
    tensor<float> back({1000}, "");
    ASSERT_TRUE(back.read(path));
    GetCapturedStdout();
    for (size_t i = 0; i < 1000; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(t.data()[i]));
        EXPECT_EQ(back.data()[i], std::strtof(text, nullptr));
    }
}

TEST_F(TensorFile, FailedWritesReportAndLeaveTheOldFile) {
    tensor<float> t({3}, "", INIT_ONE);
    std::string kept = file("dense.out", "old result");
    mkdir((dir + "/sub").c_str(), 0700);
    struct Case {
        std::string path, message;
    } cases[] = {
        {dir + "/sub", "Error: Could not open file " + dir + "/sub to write.\n"},
        {dir + "/no/such/dir/x", "Error: Could not open file " + dir + "/no/such/dir/x to write.\n"},
        {"/dev/full", "Error: Could not write file /dev/full.\n"},
    };
    for (const Case& c : cases) {
        CaptureStdout();
        CaptureStderr();
        EXPECT_FALSE(t.write(c.path));
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    EXPECT_EQ(contents(kept), "old result");
    // Nothing but the old file and the folder remains: no temporary left behind.
    std::string listing;
    std::FILE* ls = popen(("ls -A " + dir).c_str(), "r");
    char name[256];
    while (std::fgets(name, sizeof name, ls)) listing += name;
    pclose(ls);
    EXPECT_EQ(listing, "dense.out\nsub\n");
}

TEST_F(TensorFile, WriteReplacesARegularFileWholeAndKeepsPermissionsSane) {
    std::string path = file("dense.out", std::string(10000, 'x'));
    tensor<float> t({3}, "", INIT_VALUE, 0.5f);
    CaptureStdout();
    EXPECT_TRUE(t.write(path));
    GetCapturedStdout();
    EXPECT_EQ(contents(path), "0.5 0.5 0.5");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(TensorFile, ReaderAgreesWithStreamOnRandomNumbers) {
    // Random significands, fraction lengths and exponents around the limits of
    // the exact fast path (2^24, powers of ten up to 10) and beyond.
    unsigned long long seed = std::getenv("BRELO_SEED") ? std::strtoull(std::getenv("BRELO_SEED"), nullptr, 10) : 7;
    std::printf("seed %llu\n", seed);
    std::mt19937_64 random(seed);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(random() % (i % 3 == 0 ? 100000000ull : 20000000000ull));
        size_t point = random() % (digits.size() + 1);
        std::string token = (random() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
        if (random() % 4 == 0) token += "e" + std::to_string(int(random() % 90) - 45);
        text += token + (i % 7 == 0 ? "\n" : " ");
    }
    std::vector<float> expected = streamValues(text, 20000);
    tensor<float> t({20000}, "");
    CaptureStdout();
    readOutcome outcome = t.readValues(file("random.txt", text));
    GetCapturedStdout();
    ASSERT_EQ(outcome.stored, expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(std::memcmp(&t.data()[i], &expected[i], sizeof(float)), 0) << "value " << i;
}

TEST_F(TensorFile, WriteReplacesAWritableFileInAFolderThatTakesNoNewFile) {
    std::string path = file("dense.out", "old result");
    chmod(path.c_str(), 0666);
    chmod(dir.c_str(), 0555);
    pid_t child = fork();
    if (child == 0) {
        // Root ignores folder permissions; an ordinary user does not.
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(3);
        std::cout.setstate(std::ios::failbit);
        tensor<float> t({2}, "", INIT_VALUE, 0.25f);
        _exit(t.write(path) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(dir.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(path), "0.25 0.25");
}
