// The reader on inputs no sensible file holds but a user can still feed it:
// tokens of more than a million characters, whose digit count and exponent
// must cancel exactly as they do for formatted stream input; and a pipe
// whose reads signals interrupt.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/tensor"
#include "stream_reference.h"

using namespace vetra;

using reference::streamValues;

TEST(ReaderRobustness, MillionDigitTokensRoundAsTheStreamDoes) {
    const std::string zeros(1100000, '0');
    const std::string texts[] = {
        "1" + zeros + "e-1100000 7",   // 1 with a million zeros, scaled back to 1
        "0." + zeros + "1e1100001 7",  // a million leading zeros after the point, scaled up to 1
        "25" + zeros + "e-1100001\n-" + zeros + "3e-1100000",  // 2.5, then -3 after a million zeros
        "1" + zeros + "e-1100040 7",                           // ends at 1e-40, a denormal float
        "1" + zeros + " 7\n8",                                 // beyond float range: the line ends
        "1e" + zeros + "5 7",                                  // exponent with a million leading zeros
        "1e-99999999999999999999999 2\n1e99999999999999999999999 3\n4",
    };
    char pattern[] = "/tmp/brelo_reader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/in.txt";
    for (const std::string& text : texts) {
        std::ofstream(path, std::ios::binary) << text;
        std::vector<float> expected = streamValues(text, 4);
        tensor<float> t({4}, "", INIT_VALUE, -9.0f);
        testing::internal::CaptureStdout();
        readOutcome outcome = t.readValues(path);
        testing::internal::GetCapturedStdout();
        const std::string shown = text.substr(0, 12) + "..." + text.substr(text.size() - 16);
        ASSERT_EQ(outcome.stored, expected.size()) << shown;
        EXPECT_TRUE(expected.empty() || std::memcmp(t.data(), expected.data(), expected.size() * sizeof(float)) == 0)
            << shown;
        for (size_t i = expected.size(); i < 4; ++i) EXPECT_EQ(t.data()[i], -9.0f) << shown;
    }
    std::system(("rm -rf " + std::string(pattern)).c_str());
}

TEST(ReaderRobustness, ReadsOnWhenASignalInterruptsABlockedRead) {
    // Without SA_RESTART (libFuzzer's alarm, for one), a read() blocked on
    // an empty pipe fails with EINTR when the signal arrives: that is no
    // read error and no end of file.
    struct sigaction quiet = {}, saved;
    quiet.sa_handler = +[](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &saved), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        // Tokens across the pieces, so that the refill and the top-up for a
        // short token are both waiting when a signal comes.
        for (const char* piece : {"1 2", ".5\n-3", "e1 4\n"}) {
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                pthread_kill(reader, SIGALRM);
            }
            EXPECT_EQ(write(ends[1], piece, std::strlen(piece)), ssize_t(std::strlen(piece)));
        }
        close(ends[1]);
    });
    tensor<float> t({5}, "", INIT_VALUE, -9.0f);
    testing::internal::CaptureStdout();
    const readOutcome outcome = t.readValues("/proc/self/fd/" + std::to_string(ends[0]));
    testing::internal::GetCapturedStdout();
    writer.join();
    close(ends[0]);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_FALSE(outcome.ioError);
    ASSERT_EQ(outcome.stored, 4u);
    const float expected[] = {1.0f, 2.5f, -30.0f, 4.0f, -9.0f};
    EXPECT_EQ(std::memcmp(t.data(), expected, sizeof expected), 0);
}
