// Hostile archives: cut short, lying directories, impossible sizes, names
// made to upset a terminal, a small bomb, overlapping data and a very long
// directory. Each must end in the right line and status, never in a
// signal or a hang, and must leave the archive as it was (the harness
// checks that after every run).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "run.h"
#include "zip_writer.h"

namespace {

const std::string text = "A line of text that the entries hold, some of it twice.\n";

// Two entries, so that a cut can land in the second one's header or data.
zip_archive two_entries()
{
    zip_archive a;
    a.entries = {stored_entry("a.txt", text), stored_entry("b.txt", text + text)};
    return a;
}

std::string cut(const zip_archive &a, uint64_t length)
{
    return build_archive(a).substr(0, length);
}

std::string truncated_in_end_record()
{
    zip_archive a = two_entries();
    return cut(a, layout_of(a).end_offset + 12);
}

std::string truncated_in_central_directory()
{
    zip_archive a = two_entries();
    return cut(a, layout_of(a).cd_offset + 20);
}

std::string truncated_in_local_header()
{
    zip_archive a = two_entries();
    return cut(a, layout_of(a).local_offsets[1] + 14);
}

std::string truncated_in_data()
{
    zip_archive a = two_entries();
    return cut(a, layout_of(a).data_offsets[1] + 5);
}

// The directory stands, but the first entry's data is half its recorded
// size: reading it runs on into the next local header.
std::string data_runs_into_next_header()
{
    zip_archive a = two_entries();
    a.entries[0].data.resize(text.size() / 2);
    return build_archive(a);
}

// The last entry's data stops short: the central directory starts where it
// should go on.
std::string data_cut_before_directory()
{
    zip_archive a = two_entries();
    a.entries[1].data.resize(a.entries[1].data.size() / 2);
    return build_archive(a);
}

std::string end_claims_more_entries()
{
    zip_archive a = two_entries();
    a.end.disk_entries = 5;
    a.end.total_entries = 5;
    return build_archive(a);
}

std::string directory_beyond_end()
{
    zip_archive a = two_entries();
    a.end.cd_offset = layout_of(a).size + 4096;
    return build_archive(a);
}

zip_archive zip64_entry(uint64_t size, uint64_t comp_size)
{
    zip_entry e = stored_entry("huge", text);
    e.zip64 = true;
    e.version_needed = 45;
    e.size = size;
    e.comp_size = comp_size;
    zip_archive a;
    a.entries = {e};
    return a;
}

const uint64_t above_2_63 = (uint64_t(1) << 63) + 5;

std::string zip64_size_above_2_63()
{
    return build_archive(zip64_entry(above_2_63, text.size()));
}

std::string zip64_compressed_size_above_2_63()
{
    return build_archive(zip64_entry(text.size(), above_2_63));
}

// The lines' own escaping of names is tested with the entry test and the
// listing; here only what libzip does before that. An ESC in a name flagged
// UTF-8 makes libzip refuse the archive, so no raw ESC reaches a line.
std::string escape_in_utf8_name()
{
    zip_archive a;
    a.entries = {stored_entry("x\x1b[2Jy", text)};
    a.entries[0].flags = 0x0800;
    return build_archive(a);
}

// 256 MiB of zeros, deflated a piece at a time so that the test never holds
// more than the compressed quarter of a megabyte.
const uint64_t bomb_size = uint64_t(256) << 20;

std::string deflated_zeros(uint64_t count)
{
    static const std::string zeros(1 << 20, '\0');
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    unsigned char piece[65536];
    for (uint64_t left = count; ;) {
        uInt take = uInt(left < zeros.size() ? left : zeros.size());
        left -= take;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        z.avail_in = take;
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            rc = deflate(&z, flush);
            out.append(reinterpret_cast<char *>(piece), sizeof piece - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) {
            deflateEnd(&z);
            if (rc != Z_STREAM_END)
                throw std::runtime_error("deflate did not finish");
            return out;
        }
    }
}

zip_archive bomb()
{
    zip_entry e;
    e.name = "zeros";
    e.method = 8;
    static const std::string zeros = deflated_zeros(bomb_size); // both cases share it
    e.data = zeros;
    e.comp_size = e.data.size();
    e.size = bomb_size;
    e.crc = crc32_of_zeros(bomb_size);
    zip_archive a;
    a.entries = {e};
    return a;
}

std::string honest_bomb()
{
    return build_archive(bomb());
}

// The directory says 1000 bytes; the data inflates to 256 MiB.
std::string lying_bomb()
{
    zip_archive a = bomb();
    a.entries[0].size = 1000;
    return build_archive(a);
}

// Two directory records for one local header.
std::string overlapping_entries()
{
    zip_archive a;
    zip_entry second = stored_entry("b.txt", text);
    second.local_record = false;
    second.local_header_offset = 0;
    a.entries = {stored_entry("a.txt", text), second};
    return build_archive(a);
}

struct hostile_run {
    const char *options;
    int status;
    std::string err; // all of standard error
};

struct hostile_case {
    const char *name; // the test's name
    std::string (*archive)();
    std::vector<hostile_run> runs;
};

const std::string open_failure = "corvanel: cannot open zip archive 'hostile.zip': ";

std::string listing(const std::string &name, uint64_t size, uint64_t comp_size,
                    const std::string &ratio, uint32_t crc, const char *method)
{
    return "File: [" + name + "] Size [" + std::to_string(size) + "] Compressed Size: [" +
           std::to_string(comp_size) + "] Compression Ratio: [" + ratio + "%] Crc: [" +
           std::to_string(crc) + "] Compression Method: [" + method +
           "] Encryption Method: [No Encryption]\n";
}

const uint32_t text_crc = crc32_of(text);

const std::vector<hostile_case> &hostile_cases()
{
    static const std::string not_zip = open_failure + "Not a zip archive\n";
    static const std::string inconsistent = open_failure + "Zip archive inconsistent\n";
    static const std::string first_listed = listing("a.txt", text.size(), text.size(), "100", text_crc, "store");
    static const std::string second_listed =
        listing("b.txt", 2 * text.size(), 2 * text.size(), "100", crc32_of(text + text), "store");
    static const std::vector<hostile_case> cases = {
        {"TruncatedInEndRecord", truncated_in_end_record,
         {{"-t", 1, not_zip}, {"-l", 1, not_zip}, {"-tl", 1, not_zip}}},
        {"TruncatedInCentralDirectory", truncated_in_central_directory,
         {{"-t", 1, not_zip}, {"-l", 1, not_zip}, {"-tl", 1, not_zip}}},
        {"TruncatedInLocalHeader", truncated_in_local_header,
         {{"-t", 1, not_zip}, {"-l", 1, not_zip}, {"-tl", 1, not_zip}}},
        {"TruncatedInData", truncated_in_data,
         {{"-t", 1, not_zip}, {"-l", 1, not_zip}, {"-tl", 1, not_zip}}},
        // Only reading the data shows these: -l alone reads the directory.
        {"DataRunsIntoNextHeader", data_runs_into_next_header,
         {{"-t", 1, "corvanel: hostile.zip: error reading file a.txt (index 0): CRC error\n"},
          {"-tl", 1,
           "corvanel: hostile.zip: error reading file a.txt (index 0): CRC error\n" + first_listed +
               second_listed}}},
        {"DataCutShortBeforeDirectory", data_cut_before_directory,
         {{"-t", 1, not_zip}, {"-tl", 1, not_zip}}},
        {"EndRecordClaimsMoreEntries", end_claims_more_entries,
         {{"-t", 1, inconsistent}, {"-l", 1, inconsistent}, {"-tl", 1, inconsistent}}},
        {"DirectoryOffsetBeyondEnd", directory_beyond_end,
         {{"-t", 1, inconsistent}, {"-l", 1, inconsistent}, {"-tl", 1, inconsistent}}},
        // The figures are printed whole, the ratio is 0 rather than garbage.
        {"Zip64SizeAbove2To63", zip64_size_above_2_63,
         {{"-t", 1, "corvanel: hostile.zip: error reading file huge (index 0): Zip archive inconsistent\n"},
          {"-l", 0, listing("huge", above_2_63, text.size(), "0", text_crc, "store")},
          {"-tl", 1,
           "corvanel: hostile.zip: error reading file huge (index 0): Zip archive inconsistent\n" +
               listing("huge", above_2_63, text.size(), "0", text_crc, "store")}}},
        // The ratio saturates instead of wrapping.
        {"Zip64CompressedSizeAbove2To63", zip64_compressed_size_above_2_63,
         {{"-t", 1, not_zip},
          {"-l", 0, listing("huge", text.size(), above_2_63, "4294967295", text_crc, "store")},
          {"-tl", 1, not_zip}}},
        {"EscapeInUtf8FlaggedName", escape_in_utf8_name,
         {{"-l", 1, inconsistent}, {"-t", 1, inconsistent}}},
        {"BombThatTellsItsSize", honest_bomb,
         {{"-tv", 0, "File: zeros tested OK!\n"}}},
        {"BombThatHidesItsSize", lying_bomb,
         {{"-t", 1, "corvanel: hostile.zip: file zeros (index 0): unexpected length 268435456 "
                    "(should be 1000)\n"}}},
        {"TwoEntriesOnOneLocalHeader", overlapping_entries,
         {{"-t", 1, inconsistent}, {"-tl", 1, inconsistent}}},
    };
    return cases;
}

// gtest names each case by this, instead of by its bytes.
void PrintTo(const hostile_case &c, std::ostream *os)
{
    *os << c.name;
}

class hostile_archive : public corvanel_test,
                        public ::testing::WithParamInterface<hostile_case> {};

TEST_P(hostile_archive, GivesItsLineAndStatus)
{
    const hostile_case &c = GetParam();
    write_file(path("hostile.zip"), c.archive());
    for (const hostile_run &r : c.runs) {
        SCOPED_TRACE(r.options);
        run_options o;
        o.cwd = tmp.root;
        run_result got = run_corvanel({r.options, "hostile.zip"}, o);
        EXPECT_EQ(got.signal, 0);
        EXPECT_FALSE(got.timed_out);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, r.err);
    }
}

INSTANTIATE_TEST_SUITE_P(table, hostile_archive, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<hostile_case> &info) {
                             return std::string(info.param.name);
                         });

// The directory of 100,000 entries needs the ZIP64 end record; every entry
// is walked, tested and listed once, in order.
class hostile_directory : public corvanel_test {};

TEST_F(hostile_directory, HundredThousandEntriesAreAllWalked)
{
    const int count = 100000;
    zip_archive a;
    a.entries.reserve(count);
    std::string listed;
    for (int i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%06d", i);
        a.entries.push_back(stored_entry(name, ""));
        listed += listing(name, 0, 0, "0", 0, "store");
    }
    write_file(path("hostile.zip"), build_archive(a));

    run_options o;
    o.cwd = tmp.root;
    run_result tested = run_corvanel({"-t", "hostile.zip"}, o);
    EXPECT_EQ(tested.signal, 0);
    EXPECT_EQ(tested.status, 0);
    EXPECT_EQ(tested.err, "");

    run_result both = run_corvanel({"-tl", "hostile.zip"}, o);
    EXPECT_EQ(both.signal, 0);
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.err == listed) << "first difference at byte "
                                    << std::mismatch(both.err.begin(), both.err.end(), listed.begin(),
                                                     listed.end()).first - both.err.begin();
}

} // namespace
