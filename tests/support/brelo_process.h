// Runs the brelo executable (or another) as a child in a working folder of its own, with
// its standard output and error captured, and reports how it ended.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/detail/tensor_file.h"

namespace brelo_test {

inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

inline std::string makeTempDir(const char* tag) {
    std::string pattern = std::string("/tmp/brelo_") + tag + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return "";
    return pattern;
}

inline void removeTree(const std::string& dir) {
    if (!dir.empty()) std::system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
}

struct childOptions {
    std::string program = BRELO_EXECUTABLE;
    std::vector<std::string> args;
    std::string argv0 = "brelo";                                   // the program name the child sees
    bool unprivileged = false;                                     // run as nobody (65534) when started as root
    size_t addressLimitBytes = 0;                                  // RLIMIT_AS for the child, 0 for none
    std::string fifo;                                              // a FIFO the feeder writes into while the child runs
    std::function<void(int)> feeder;                               // writes the FIFO's contents to the given descriptor
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child only
    std::function<void(int)> standardInput;                        // writes the child's standard input, a pipe
};

struct childOutcome {
    bool exited = false;
    int status = -1;  // exit status, or the signal number when !exited
    std::string out, err;
    long peakRssKiB = 0;
    double cpuSeconds = 0;  // user and system
};

// Feeds a FIFO from a thread: the open blocks until the child opens the other
// end; a child that never does is released by opening the read end here.
class fifoFeeder {
public:
    fifoFeeder(const std::string& path, std::function<void(int)> feed) : _path(path) {
        _thread = std::thread([this, feed] {
            int fd = ::open(_path.c_str(), O_WRONLY | O_CLOEXEC);
            _opened = true;
            if (fd < 0) return;
            if (!_abandoned) feed(fd);
            ::close(fd);
        });
    }
    void finish() {
        if (!_opened) {
            _abandoned = true;
            int unblock = ::open(_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            _thread.join();
            if (unblock >= 0) ::close(unblock);
        } else {
            _thread.join();
        }
    }

private:
    std::string _path;
    std::thread _thread;
    std::atomic<bool> _opened{false}, _abandoned{false};
};

// Writes all bytes, giving up quietly when the reader has gone.
using vetra::detail::writeAll;

inline childOutcome runBrelo(const std::string& workDir, const childOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading a FIFO must not end the test
    const std::string captureDir = makeTempDir("capture");
    const std::string outPath = captureDir + "/stdout", errPath = captureDir + "/stderr";
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> args = options.args;
    std::string argv0 = options.argv0;
    std::vector<char*> argv{&argv0[0]};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    if (options.standardInput && ::pipe2(input, O_CLOEXEC) != 0) input[0] = input[1] = -1;

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        if (input[0] >= 0) dup2(input[0], 0);
        if (options.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0) {
                std::fprintf(stderr, "test: cannot drop privileges: %s\n", std::strerror(errno));
                _exit(126);
            }
        }
        if (chdir(workDir.c_str()) != 0) {
            std::fprintf(stderr, "test: cannot enter %s: %s\n", workDir.c_str(), std::strerror(errno));
            _exit(126);
        }
        if (options.addressLimitBytes > 0) {
            rlimit limit{options.addressLimitBytes, options.addressLimitBytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        for (const auto& variable : options.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        execv(options.program.c_str(), argv.data());
        std::fprintf(stderr, "test: cannot run %s: %s\n", options.program.c_str(), std::strerror(errno));
        _exit(127);
    }
    ::close(out);
    ::close(err);
    std::thread inputWriter;
    if (input[0] >= 0) {
        ::close(input[0]);
        inputWriter = std::thread([&] {
            options.standardInput(input[1]);
            ::close(input[1]);
        });
    }
    std::unique_ptr<fifoFeeder> feeder;
    if (options.feeder) feeder.reset(new fifoFeeder(workDir + "/" + options.fifo, options.feeder));

    childOutcome result;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (feeder) feeder->finish();
    if (inputWriter.joinable()) inputWriter.join();
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    result.out = contents(outPath);
    result.err = contents(errPath);
    result.peakRssKiB = usage.ru_maxrss;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    removeTree(captureDir);
    return result;
}

// Three probabilities on one line in %g notation, each in [0, 1], summing to 1.
inline ::testing::AssertionResult isProbabilityLine(const std::string& text) {
    std::istringstream in(text);
    std::string token;
    std::vector<std::string> tokens;
    while (in >> token) tokens.push_back(token);
    if (tokens.size() != 3) return ::testing::AssertionFailure() << "not three values: \"" << text << "\"";
    std::string joined = tokens[0] + " " + tokens[1] + " " + tokens[2];
    if (joined != text) return ::testing::AssertionFailure() << "not single-space separated: \"" << text << "\"";
    double sum = 0;
    for (const std::string& t : tokens) {
        float v = std::strtof(t.c_str(), nullptr);
        char again[32];
        std::snprintf(again, sizeof again, "%g", double(v));
        if (t != again) return ::testing::AssertionFailure() << t << " is not in %g notation";
        if (!(v >= 0 && v <= 1)) return ::testing::AssertionFailure() << t << " is not a probability";
        sum += v;
    }
    if (std::abs(sum - 1) > 1e-5) return ::testing::AssertionFailure() << "sum " << sum;
    return ::testing::AssertionSuccess();
}

}  // namespace brelo_test
