// The walk over the entries, run black-box: every entry in index order,
// an entry's test line before its listing line, each switch adding only
// its own lines, and a failed entry neither stopping the walk nor losing
// its listing line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "zip_writer.h"

namespace {

// walk.zip: four stored entries; c.txt records a CRC-32 one bit off, so
// that libzip's read of it fails.
const std::string a_ok = "File: a.txt tested OK!\n";
const std::string b_ok = "File: b.txt tested OK!\n";
const std::string d_ok = "File: d.txt tested OK!\n";
const std::string c_failed = "corvanel: walk.zip: error reading file c.txt (index 2): CRC error\n";
const std::string a_line =
    "File: [a.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [2673897196] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
const std::string b_line =
    "File: [b.txt] Size [24] Compressed Size: [24] Compression Ratio: [100%] Crc: [3339500784] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
const std::string c_line =
    "File: [c.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [353436904] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
const std::string d_line =
    "File: [d.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [3444453149] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";

struct walk_case {
    const char *label;
    std::vector<std::string> args;
    std::string err;
    int status;
};

class walk : public corvanel_test {
protected:
    void check(const std::vector<walk_case> &cases) {
        for (const walk_case &c : cases) {
            SCOPED_TRACE(c.label);
            run_options o;
            o.cwd = tmp.root;
            run_result r = run_corvanel(c.args, o);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }
};

TEST_F(walk, each_switch_adds_its_lines_entry_by_entry) {
    zip_archive a;
    a.entries = {stored_entry("a.txt", "alpha\n"), stored_entry("b.txt", "beta, and a little more\n"),
                 stored_entry("c.txt", "gamma\n"), stored_entry("d.txt", "delta\n")};
    a.entries[2].crc ^= 1;
    write_archive(path("walk.zip"), a);
    check({
        {"-t -l", {"-t", "-l", "walk.zip"}, a_line + b_line + c_failed + c_line + d_line, 1},
        {"-t -l -v", {"-tlv", "walk.zip"},
         a_ok + a_line + b_ok + b_line + c_failed + c_line + d_ok + d_line, 1},
        {"-l", {"-l", "walk.zip"}, a_line + b_line + c_line + d_line, 0},
        {"-l -v", {"-l", "-v", "walk.zip"}, a_line + b_line + c_line + d_line, 0},
        {"-t", {"-t", "walk.zip"}, c_failed, 1},
        {"-t -v", {"-tv", "walk.zip"}, a_ok + b_ok + c_failed + d_ok, 1},
        {"no switch", {"walk.zip"}, "", 0},
        {"-v", {"-v", "walk.zip"}, "", 0},
    });
}

// The first entry can't even be opened (a method nobody knows); the walk
// still lists it and goes on to the good ones.
TEST_F(walk, failed_first_entry_does_not_stop_the_walk) {
    zip_archive a;
    a.entries = {stored_entry("odd.bin", "odd method\n"), stored_entry("a.txt", "alpha\n"),
                 stored_entry("d.txt", "delta\n")};
    // Not 99: that marks WinZip AES, and without its extra field libzip
    // 1.7.3 refuses the whole archive at opening.
    a.entries[0].method = 777;
    write_archive(path("first.zip"), a);
    const std::string odd_failed =
        "corvanel: first.zip: cannot open file odd.bin (index 0): Compression method not supported\n";
    const std::string odd_line =
        "File: [odd.bin] Size [11] Compressed Size: [11] Compression Ratio: [100%] Crc: [1778984041] "
        "Compression Method: [Unknown compression method] Encryption Method: [No Encryption]\n";
    check({
        {"-t -l", {"-tl", "first.zip"}, odd_failed + odd_line + a_line + d_line, 1},
        {"-t -v", {"-tv", "first.zip"}, odd_failed + a_ok + d_ok, 1},
        {"-l", {"-l", "first.zip"}, odd_line + a_line + d_line, 0},
    });
}

// Index order is the central directory's, not the order of the data in the
// file nor of the names.
TEST_F(walk, index_order_is_the_central_directory_order) {
    zip_archive a;
    a.entries = {stored_entry("d.txt", "delta\n"), stored_entry("b.txt", "beta, and a little more\n"),
                 stored_entry("a.txt", "alpha\n")};
    write_archive(path("order.zip"), a);
    check({{"-t -l -v", {"-tlv", "order.zip"}, d_ok + d_line + b_ok + b_line + a_ok + a_line, 0}});
}

TEST_F(walk, every_entry_of_a_large_archive_is_visited) {
    zip_archive a;
    for (int i = 0; i < 1000; ++i)
        a.entries.push_back(stored_entry("e" + std::to_string(i), ""));
    a.entries[999].crc = 1; // an empty entry whose directory says otherwise
    write_archive(path("large.zip"), a);
    std::string expected;
    for (int i = 0; i < 999; ++i)
        expected += "File: e" + std::to_string(i) + " tested OK!\n";
    expected += "corvanel: large.zip: file e999 (index 999): unexpected crc 0 (should be 1)\n";
    check({{"-t -v", {"-tv", "large.zip"}, expected, 1}});
}

} // namespace
