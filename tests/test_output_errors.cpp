// Output that can't be written is a failure, not a sound result: the help
// and version on a full standard output, and the run's lines on a full
// standard error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "zip_writer.h"

namespace {

class output_errors : public corvanel_test {};

// Runs the program as "corvanel" with one stream sent to /dev/full.
run_result run_with_full(const std::string &redirect, const std::vector<std::string> &args)
{
    run_options o;
    o.program = "/bin/bash";
    o.argv0 = "bash";
    std::vector<std::string> shell = {"-c", "exec -a corvanel \"$0\" \"$@\" " + redirect,
                                      corvanel_binary()};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_corvanel(shell, o);
}

TEST_F(output_errors, FullStreamsFailTheRun)
{
    zip_archive sound;
    sound.entries = {stored_entry("a.txt", "hello\n")};
    write_archive(path("a.zip"), sound);

    struct {
        const char *what;
        std::string redirect;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"version", ">/dev/full", {"-V"}, 1, "corvanel: stdout: No space left on device\n"},
        {"help", ">/dev/full", {"-h"}, 1, "corvanel: stdout: No space left on device\n"},
        {"listing lines", "2>/dev/full", {"-l", path("a.zip")}, 1, ""},
        {"passed-test lines", "2>/dev/full", {"-tv", path("a.zip")}, 1, ""},
        {"nothing to write", "2>/dev/full", {"-t", path("a.zip")}, 0, ""},
        {"version, standard error full", "2>/dev/full", {"-V"}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = run_with_full(c.redirect, c.args);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
