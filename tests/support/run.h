// Black-box harness: runs the built corvanel as a user would and captures
// exactly what it prints. Every run also checks that the program left the
// files named on its command line as they were.
#ifndef CORVANEL_TEST_RUN_H
#define CORVANEL_TEST_RUN_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct run_options {
    std::string argv0 = "corvanel"; // what the program sees as argv[0]
    // The child's environment is the test's own, with these added or
    // replaced and those removed. POSIXLY_CORRECT is always removed unless
    // set_env names it; TZ and the rest pass as they are.
    std::vector<std::pair<std::string, std::string>> set_env{};
    std::vector<std::string> unset_env{};
    std::string cwd{};           // working directory; empty: the test's own
    int timeout_seconds = 60;    // then the child is killed and the test fails
    bool check_untouched = true; // fail the test if an argument file changed
    std::string program{};       // what is executed; empty: the built corvanel
};

struct run_result {
    int status = -1;        // exit code; -1 when a signal ended the child
    int signal = 0;         // the signal that ended it, or 0
    std::string out{};      // standard output, byte for byte
    std::string err{};      // standard error, byte for byte
    bool timed_out = false; // killed on the time limit (the test has failed)
};

// A file named on the command line, as it was before the run.
struct file_snapshot {
    std::string path{}; // resolved against run_options::cwd
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    timespec mtime{}, ctime{};
    bool hashed = false; // content hash only for files up to 64 MiB
    uint32_t crc = 0;
};

// A started child whose output nobody has read yet. Reading its pipes is
// the caller's business until finish_corvanel. One dropped unfinished is
// killed and reaped.
struct spawned_corvanel {
    pid_t pid = -1;
    int out_fd = -1; // read end of its standard output
    int err_fd = -1; // read end of its standard error

    std::chrono::steady_clock::time_point deadline;
    int timeout_seconds = 0;
    std::string description; // program and arguments, for failure messages
    std::vector<file_snapshot> snapshots;

    spawned_corvanel() = default;
    spawned_corvanel(spawned_corvanel &&other) noexcept;
    spawned_corvanel &operator=(spawned_corvanel &&) = delete;
    spawned_corvanel(const spawned_corvanel &) = delete;
    spawned_corvanel &operator=(const spawned_corvanel &) = delete;
    ~spawned_corvanel();
};

// The path of the corvanel binary built with these tests.
std::string corvanel_binary();

// Runs the program with these arguments (after argv[0]) and stdin from
// /dev/null, reads both outputs to their end and waits for it.
run_result run_corvanel(const std::vector<std::string> &args, const run_options &o = {});

// The same in two steps: start it, then (perhaps after looking at it while
// it runs) read the rest of its output, wait for it and check its files.
// The time limit counts from the start; output the caller read itself is
// not in the result. Failing to start the child throws std::runtime_error.
spawned_corvanel start_corvanel(const std::vector<std::string> &args, const run_options &o = {});
run_result finish_corvanel(spawned_corvanel &child);

// A fresh directory for one test, under $TMPDIR or /tmp, removed with all
// it holds when the record goes (kept when CORVANEL_KEEP_TMP is set, to
// look at after a failure).
struct temp_dir {
    std::string root;

    temp_dir(); // throws std::runtime_error
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    std::string path(const std::string &name) const; // root + "/" + name
};

// A test with its own temporary directory.
class corvanel_test : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return tmp.path(name); }
    temp_dir tmp;
};

// Whole-file helpers; they throw std::runtime_error, which fails the test.
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);

#endif
