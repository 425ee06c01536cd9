// What the executable does with every kind of data file and output place a
// user can hand it: one row per case, each run in a fresh working folder,
// checked for exit status, exact standard output, the standard error line and
// what became of dense.out (and that nothing else was left behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "brelo_process.h"

using namespace brelo_test;

namespace {

const size_t kInputLength = 196608;
const std::string kPrevious = "previous result";
const std::string kRead = "reading file in.txt.\n";
const std::string kReadAndWrite = "reading file in.txt.\nwriting file dense.out.\n";

std::string holds(size_t n) {
    return "Error: data file in.txt holds " + std::to_string(n) + " numbers, 196608 are needed.\n";
}

// n numbers in [0, 1), perLine to a line (0: all on one line, no line end).
std::string numbers(size_t n, size_t perLine, const std::string& lineEnd = "\n") {
    std::string text;
    text.reserve(n * 6 + n / (perLine ? perLine : n + 1) * lineEnd.size());
    char value[16];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(value, sizeof value, "0.%03zu", i * 37 % 1000);
        text += value;
        if (perLine == 0)
            text += i + 1 < n ? " " : "";
        else
            text += (i + 1) % perLine == 0 || i + 1 == n ? lineEnd : " ";
    }
    return text;
}

// The values, in turn, to n numbers on one line.
std::string cycled(const std::vector<std::string>& values, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += values[i % values.size()] + (i + 1 < n ? " " : "\n");
    return text;
}

// The count formatted stream input makes of a text, line by line.
size_t streamCount(const std::string& text) {
    std::istringstream file(text);
    std::string line;
    size_t count = 0;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        float v;
        while (in >> v) ++count;
    }
    return count;
}

enum class denseOut {
    absent,     // none before, none after
    unchanged,  // a regular file seeded before the run, the same after
    written,    // seeded before, three probabilities after
    kept,       // whatever the row put there (a folder, a link) is still there
};

struct row {
    row(std::string name, std::function<void(const std::string&)> prepare, int status, std::string out, std::string err,
        denseOut dense, std::string arg = "in.txt")
        : name(name), prepare(prepare), status(status), out(out), err(err), dense(dense), arg(arg) {}
    std::string name;
    std::function<void(const std::string& dir)> prepare;
    int status;
    std::string out;
    std::string err;
    denseOut dense;
    std::string arg;
    bool unprivileged = false;
    std::function<void(int)> feeder;  // for rows whose in.txt is a FIFO
    long rssLimitKiB = 0;             // bound on the child's peak resident size
    std::vector<std::pair<std::string, std::string>> environment;
};

// Rows show as their names in test listings, not as bytes.
void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

void writeInput(const std::string& dir, const std::string& text) { writeFile(dir + "/in.txt", text); }

std::function<void(const std::string&)> input(std::string text) {
    return [text](const std::string& dir) { writeInput(dir, text); };
}

void makeFifo(const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/in.txt").c_str(), 0644), 0); }

// Leading values whose line ends at a token that is not a number, then
// values enough to be one short of a full input when the rule holds.
std::string afterBadTokens(const std::string& head, size_t headValues) {
    return head + numbers(kInputLength - 1 - headValues, 3);
}

std::vector<row> rows() {
    const std::string full = numbers(kInputLength, 3);
    std::vector<row> r;
    r.push_back({"MissingFile", [](const std::string&) {}, 2, "", "Error: Could not open file missing.txt.\n",
                 denseOut::unchanged, "missing.txt"});
    // A name that looks like an option, or none, is a file name too.
    const std::pair<const char*, const char*> oddNames[] = {{"DashAsName", "-"},
                                                            {"DashXAsName", "-x"},
                                                            {"EmptyName", ""}};
    for (const auto& name : oddNames)
        r.push_back({name.first, [](const std::string&) {}, 2, "",
                     std::string("Error: Could not open file ") + name.second + ".\n", denseOut::unchanged,
                     name.second});
    r.push_back({"Directory", [](const std::string& dir) { mkdir((dir + "/in.txt").c_str(), 0755); }, 2, "",
                 "Error: Could not open file in.txt.\n", denseOut::unchanged});
    r.push_back({"EmptyFile", input(""), 2, kRead, holds(0), denseOut::absent});
    r.push_back({"OnlyWhiteSpace", input(" \t\r\n\n \v\f  \r\n\t"), 2, kRead, holds(0), denseOut::unchanged});
    r.push_back({"FewerValues", input(numbers(1000, 3)), 2, kRead, holds(1000), denseOut::unchanged});
    r.push_back(
        {"OneValueShort", input(numbers(kInputLength - 1, 3)), 2, kRead, holds(kInputLength - 1), denseOut::absent});
    r.push_back({"ExactlyEnough", input(full), 0, kReadAndWrite, "", denseOut::written});
    r.push_back({"MoreValuesAndTrailingText", input(full + "0.5 0.25\n1 2 3\nnot numbers at all\n\x01\x02"), 0,
                 kReadAndWrite, "", denseOut::written});
    r.push_back({"FourValuesThenABadToken", input("0.5 0.25\n1 2 x 3\n"), 2, kRead, holds(4), denseOut::absent});
    // x ends its line: the two values after it are skipped.
    r.push_back({"BadTokenMidLine", input(afterBadTokens("0.5 0.25 x 0.75 1\n", 2)), 2, kRead, holds(kInputLength - 1),
                 denseOut::unchanged});
    r.push_back({"NanAndInfTokens", input(afterBadTokens("1 nan 2\ninf 3\n-inf\nNaN 4\nINF\ninfinity 5\n", 1)), 2,
                 kRead, holds(kInputLength - 1), denseOut::unchanged});
    // Overflow is not a number; underflow is (0 or a denormal).
    r.push_back({"BeyondFloatRange", input(afterBadTokens("1e39 5\n-3.5e38 6\n1e-50 -1e-46 1e400\n", 2)), 2, kRead,
                 holds(kInputLength - 1), denseOut::unchanged});
    // Numbers inside the float range whose sums are not: NaN is no result.
    const std::string notANumber =
        "Error: the network's output is not a number: its input's values overflow the arithmetic.\n";
    const std::pair<const char*, std::vector<std::string>> overflowing[] = {
        {"EveryValueAtTheFloatLimit", {"3.4e38"}},
        {"EveryValueAtMinusTheFloatLimit", {"-3.4e38"}},
        {"ValuesAlternatingAtTheFloatLimits", {"3.4e38", "-3.4e38"}},
    };
    // Written when the row runs: the child's peak size counts the test's pages.
    for (const auto& values : overflowing) {
        const std::vector<std::string> tokens = values.second;
        r.push_back({values.first, [tokens](const std::string& dir) { writeInput(dir, cycled(tokens, kInputLength)); },
                     2, kRead, notANumber, denseOut::unchanged});
    }
    r.push_back({"CrLfLineEnds", input(numbers(kInputLength, 3, "\r\n")), 0, kReadAndWrite, "", denseOut::written});
    r.push_back({"OneValuePerLine", input(numbers(kInputLength, 1)), 0, kReadAndWrite, "", denseOut::written});
    r.push_back({"AllValuesOnOneLine", input(numbers(kInputLength, 0)), 0, kReadAndWrite, "", denseOut::written});
    {
        // 1 GiB of blanks on one line, then one value short of a full input,
        // through a FIFO: read whole, in constant memory.
        row huge{"OneGigabyteLine", makeFifo, 2, kRead, holds(kInputLength - 1), denseOut::unchanged};
        huge.feeder = [](int fd) {
            std::string block(1 << 20, ' ');
            for (size_t i = 0; i < block.size(); i += 7) block[i] = '\t';
            for (int i = 0; i < 1024; ++i)
                if (!writeAll(fd, block.data(), block.size())) return;
            std::string tail = numbers(kInputLength - 1, 0);
            writeAll(fd, tail.data(), tail.size());
        };
        huge.rssLimitKiB = 100 * 1024;
        r.push_back(huge);
    }
    {
        std::mt19937 random(12345);
        std::string garbage(1 << 20, '\0');
        for (char& c : garbage) c = char(random());
        r.push_back({"BinaryGarbage", input(garbage), 2, kRead, holds(streamCount(garbage)), denseOut::unchanged});
    }
    {
        // A NUL ends its line as any other non-number does.
        std::string text;
        for (size_t i = 0; i < (kInputLength - 2) / 2; ++i) text += std::string("0.25 0.5\0 0.75\n", 15);
        r.push_back({"NulBytes", input(text), 2, kRead, holds(kInputLength - 2), denseOut::unchanged});
    }
    {
        row fifo{"PathIsAFifo", makeFifo, 2, kRead, holds(3), denseOut::unchanged};
        fifo.feeder = [](int fd) { writeAll(fd, "1 2\n3", 5); };
        r.push_back(fifo);
    }
    {
        row locked{"UnwritableWorkingDirectory",
                   [full](const std::string& dir) {
                       writeInput(dir, full);
                       chmod((dir + "/in.txt").c_str(), 0644);
                       chmod((dir + "/dense.out").c_str(), 0644);
                       chmod(dir.c_str(), 0555);
                   },
                   2,
                   kRead,
                   "Error: Could not open file dense.out to write.\n",
                   denseOut::unchanged};
        locked.unprivileged = true;
        r.push_back(locked);
    }
    // A setting that names nothing is refused before the data file is opened.
    for (const char* isa : {"sse9", "AVX2", "NEON", ""}) {
        row setting{std::string("UnknownIsaSetting") + (*isa ? isa : "Empty"),
                    input(full),
                    2,
                    "",
                    std::string("Error: BRELO_ISA must be scalar, avx2, avx512 or neon, not \"") + isa + "\".\n",
                    denseOut::unchanged};
        setting.environment = {{"BRELO_ISA", isa}};
        r.push_back(setting);
    }
    // Only 0 and 1: "", "no" or "false" would otherwise turn the slow loops on.
    const std::pair<const char*, const char*> referenceSettings[] = {{"Empty", ""},
                                                                     {"Two", "2"},
                                                                     {"No", "no"},
                                                                     {"True", "true"},
                                                                     {"LeadingBlank", " 1"}};
    for (const auto& reference : referenceSettings) {
        row setting{std::string("BadReferenceSetting") + reference.first,
                    input(full),
                    2,
                    "",
                    std::string("Error: BRELO_REFERENCE must be 0 or 1, not \"") + reference.second + "\".\n",
                    denseOut::unchanged};
        setting.environment = {{"BRELO_REFERENCE", reference.second}};
        r.push_back(setting);
    }
    {
        row fast{"ReferenceSettingZero", input(full), 0, kReadAndWrite, "", denseOut::written};
        fast.environment = {{"BRELO_REFERENCE", "0"}};
        r.push_back(fast);
    }
    for (const char* arith : {"FUSED", "fma", ""}) {
        row setting{std::string("UnknownArithmeticSetting") + (*arith ? arith : "Empty"),
                    input(full),
                    2,
                    "",
                    std::string("Error: BRELO_ARITHMETIC must be exact or fused, not \"") + arith + "\".\n",
                    denseOut::unchanged};
        setting.environment = {{"BRELO_ARITHMETIC", arith}};
        r.push_back(setting);
    }
    for (const char* arith : {"exact", "fused"}) {
        row setting{std::string("ArithmeticSetting") + (arith[0] == 'e' ? "Exact" : "Fused"),
                    input(full),
                    0,
                    kReadAndWrite,
                    "",
                    denseOut::written};
        setting.environment = {{"BRELO_ARITHMETIC", arith}};
        r.push_back(setting);
    }
    const std::pair<const char*, const char*> threadSettings[] = {
        {"Zero", "0"}, {"AboveLimit", "1025"}, {"Negative", "-3"},      {"TrailingLetter", "4x"},
        {"Empty", ""}, {"LeadingBlank", " 4"}, {"TrailingBlank", "4 "}, {"Capitalised", "Auto"}};
    for (const auto& threads : threadSettings) {
        row setting{std::string("BadThreadSetting") + threads.first,
                    input(full),
                    2,
                    "",
                    std::string("Error: BRELO_THREADS must be 1 to 1024 or auto, not \"") + threads.second + "\".\n",
                    denseOut::unchanged};
        setting.environment = {{"BRELO_THREADS", threads.second}};
        r.push_back(setting);
    }
    for (const char* threads : {"1", "3", "auto"}) {
        row setting{std::string("ThreadSetting") + (threads[0] == 'a' ? "Auto" : threads),
                    input(full),
                    0,
                    kReadAndWrite,
                    "",
                    denseOut::written};
        setting.environment = {{"BRELO_THREADS", threads}};
        r.push_back(setting);
    }
    r.push_back({"DenseOutIsADirectory",
                 [full](const std::string& dir) {
                     writeInput(dir, full);
                     mkdir((dir + "/dense.out").c_str(), 0755);
                 },
                 2, kRead, "Error: Could not open file dense.out to write.\n", denseOut::kept});
    r.push_back({"OutputIsDevFull",
                 [full](const std::string& dir) {
                     writeInput(dir, full);
                     ASSERT_EQ(symlink("/dev/full", (dir + "/dense.out").c_str()), 0);
                 },
                 2, kReadAndWrite, "Error: Could not write file dense.out.\n", denseOut::kept});
    return r;
}

class BadInput : public testing::TestWithParam<row> {
protected:
    void SetUp() override {
        dir = makeTempDir("bad_input");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { removeTree(dir); }
    std::string dir;
};

}  // namespace

TEST_P(BadInput, ExitStatusMessagesAndResult) {
    const row& c = GetParam();
    const bool seeded = c.dense == denseOut::unchanged || c.dense == denseOut::written;
    if (seeded) writeFile(dir + "/dense.out", kPrevious);
    c.prepare(dir);
    const std::set<std::string> before = listing(dir);
    struct stat seededInfo;
    const bool hadDense = lstat((dir + "/dense.out").c_str(), &seededInfo) == 0;

    childOptions options;
    options.args = {c.arg};
    options.unprivileged = c.unprivileged;
    options.environment = c.environment;
    if (c.feeder) {
        options.fifo = "in.txt";
        options.feeder = c.feeder;
    }
    childOutcome run = runBrelo(dir, options);

    ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(listing(dir), before) << "files appeared or went";
    struct stat info;
    const bool exists = lstat((dir + "/dense.out").c_str(), &info) == 0;
    switch (c.dense) {
        case denseOut::absent: EXPECT_FALSE(exists); break;
        case denseOut::unchanged:
            ASSERT_TRUE(exists && S_ISREG(info.st_mode));
            EXPECT_EQ(contents(dir + "/dense.out"), kPrevious);
            break;
        case denseOut::written: EXPECT_TRUE(isProbabilityLine(contents(dir + "/dense.out"))); break;
        case denseOut::kept: {
            ASSERT_TRUE(hadDense && exists);
            ASSERT_EQ(info.st_mode & S_IFMT, seededInfo.st_mode & S_IFMT);
            if (S_ISDIR(info.st_mode)) {
                EXPECT_TRUE(listing(dir + "/dense.out").empty());
            }
            char target[64] = {};
            if (S_ISLNK(info.st_mode)) {
                readlink((dir + "/dense.out").c_str(), target, sizeof target - 1);
                EXPECT_STREQ(target, "/dev/full");
            }
            break;
        }
    }
    if (c.rssLimitKiB > 0) {
        std::printf("peak resident size of the child: %ld KiB\n", run.peakRssKiB);
        RecordProperty("peak_rss_kib", std::to_string(run.peakRssKiB));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow and quarantine are not the program's
        EXPECT_LT(run.peakRssKiB, c.rssLimitKiB);
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<row>& info) { return info.param.name; });

TEST(BadInputSetup, UnwritableDirectoryRowReallyCannotWrite) {
    // The row above is only meaningful if its child cannot create a file in
    // a 0555 folder; a child running as root would.
    std::string dir = makeTempDir("locked");
    chmod(dir.c_str(), 0555);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        int fd = ::open((dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0644);
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    removeTree(dir);
}
