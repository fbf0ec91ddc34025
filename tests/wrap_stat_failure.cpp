// An entry whose facts libzip can't give: zip_stat_index is made to fail
// for one chosen index, and the walk must report that entry, neither test
// nor list it (nor show another entry's facts in its place), carry on with
// the rest and report failure. The program's own stages run in-process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <zip.h>

#include "corvanel.h"
#include "run.h"
#include "zip_writer.h"

namespace {

// Which call fails, and with what error; failing_index -1: none.
long long failing_index = -1;
int failing_code = ZIP_ER_OK;
int failing_errno = 0;

} // namespace

extern "C" int __real_zip_stat_index(zip_t *za, zip_uint64_t index, zip_flags_t flags,
                                     zip_stat_t *st);

// The record is left as it was, as libzip leaves it on failure.
extern "C" int __wrap_zip_stat_index(zip_t *za, zip_uint64_t index, zip_flags_t flags,
                                     zip_stat_t *st) {
    if (failing_index >= 0 && index == zip_uint64_t(failing_index)) {
        zip_error_set(zip_get_error(za), failing_code, failing_errno);
        return -1;
    }
    return __real_zip_stat_index(za, index, flags, st);
}

namespace {

const std::string a_ok = "File: a.txt tested OK!\n";
const std::string b_ok = "File: b.txt tested OK!\n";
const std::string c_ok = "File: c.txt tested OK!\n";
const std::string a_line =
    "File: [a.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [2673897196] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
const std::string b_line =
    "File: [b.txt] Size [24] Compressed Size: [24] Compression Ratio: [100%] Crc: [3339500784] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
const std::string c_line =
    "File: [c.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [353436905] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";

struct stat_failure_case {
    const char *label;
    long long failing_index;
    int code, sys_errno;
    int test, list, verbose;
    std::string before, after; // output around the "cannot read entry" line
    std::string error_text;    // libzip's text for the error; "" when nothing fails
};

class stat_failure : public corvanel_test {
protected:
    // What f writes to standard error, read back from a file that stands in for it.
    template <typename F> std::string capture_stderr(F f) {
        std::string file = path("stderr");
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        fflush(stderr);
        int saved = dup(2);
        dup2(fd, 2);
        close(fd);
        f();
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return read_file(file);
    }
};

TEST_F(stat_failure, entry_is_reported_and_skipped_and_the_walk_goes_on) {
    zip_archive a;
    a.entries = {stored_entry("a.txt", "alpha\n"), stored_entry("b.txt", "beta, and a little more\n"),
                 stored_entry("c.txt", "gamma\n")};
    const std::string archive = path("three.zip");
    write_archive(archive, a);

    const stat_failure_case cases[] = {
        {"middle entry, -t -l -v", 1, ZIP_ER_MEMORY, 0, 1, 1, 1, a_ok + a_line, c_ok + c_line,
         "Malloc failure"},
        {"middle entry, -t -l", 1, ZIP_ER_MEMORY, 0, 1, 1, 0, a_line, c_line, "Malloc failure"},
        {"first entry, nothing before it", 0, ZIP_ER_INVAL, 0, 1, 1, 1, "",
         b_ok + b_line + c_ok + c_line, "Invalid argument"},
        {"last entry, -l", 2, ZIP_ER_MEMORY, 0, 0, 1, 0, a_line + b_line, "", "Malloc failure"},
        {"a system error", 1, ZIP_ER_READ, EIO, 1, 0, 1, a_ok, c_ok,
         "Read error: Input/output error"},
        {"no -t nor -l", 1, ZIP_ER_MEMORY, 0, 0, 0, 1, "", "", "Malloc failure"},
        {"no failure", -1, ZIP_ER_OK, 0, 1, 1, 1, a_ok + a_line + b_ok + b_line, c_ok + c_line, ""},
    };
    for (const stat_failure_case &c : cases) {
        SCOPED_TRACE(c.label);
        options opts{};
        opts.program_name = "corvanel";
        opts.test = c.test;
        opts.list = c.list;
        opts.verbose = c.verbose;

        bool sound = true;
        zip_uint64_t count = 0;
        zip_t *za = nullptr;
        std::string err = capture_stderr([&] {
            za = open_archive(archive.c_str(), nullptr, opts, &count);
            if (za == nullptr)
                return;
            failing_index = c.failing_index;
            failing_code = c.code;
            failing_errno = c.sys_errno;
            sound = walk_entries(za, count, archive.c_str(), opts);
            failing_index = -1;
        });
        ASSERT_NE(za, nullptr) << err;
        zip_discard(za);
        EXPECT_EQ(count, 3u);

        std::string expected = c.before;
        if (!c.error_text.empty())
            expected += "corvanel: " + archive + ": cannot read entry (index " +
                        std::to_string(c.failing_index) + "): " + c.error_text + "\n";
        expected += c.after;
        EXPECT_EQ(err, expected);
        EXPECT_EQ(sound, c.error_text.empty());
    }
}

} // namespace
