// Checks of the test support itself, so that a failing corvanel test means
// a fault in corvanel: the ZIP writer's archives read back through libzip
// (and unzip and 7z where installed) as they were made, its crafted faults
// land where they are meant to, and the harness captures and polices runs
// as it says.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "run.h"
#include "zip_writer.h"

namespace {

// Sixteen bytes, the usual content of the stored entries; the expected sizes are taken from
// size(), so the text can change without touching them.
const std::string short_text = "hello, corvanel\n";

// Returns the same 80890 bytes on each call, so a case can build it once for the archive and again
// for the expected content. It is longer than the 65536-byte buffer in read_entry, so reading it
// back takes more than one zip_fread.
std::string long_text() {
    std::string s;
    for (int i = 0; i < 2000; ++i)
        s += "line " + std::to_string(i) + " of a text that compresses well\n";
    return s;
}

// Since 7 and 256 share no factor, 256 steps in a row give each byte value once, and 4096 steps go
// round 16 times. The content therefore holds NUL and bytes above 0x7F, which text handling would
// spoil.
std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 4096; ++i)
        s += char(i * 7 % 256);
    return s;
}

// An installed program's path, or "".
std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a std::string can't be made from that.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        // The last directory has no colon after it; npos as the count then takes the rest of the
        // string.
        std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        // An empty element of PATH, as in "/bin::/usr/bin", stands for the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // Tested only after the candidate was tried, so the last directory is searched too.
        if (colon == std::string::npos)
            return "";
        start = colon + 1;
    }
}

// The little-endian number of n bytes at pos.
uint64_t field(const std::string &bytes, size_t pos, size_t n) {
    // Goes from the highest byte down, so the bytes 02 01 give 0x0102. The cast to uint8_t keeps a
    // byte above 0x7F from being sign-extended, and at() throws when the field runs past the end.
    // n may be at most 8.
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | uint8_t(bytes.at(pos + i));
    return v;
}

// Gives libzip's verdict on opening the file: its error code, or ZIP_ER_OK when it opens. The
// flags are added to ZIP_RDONLY, so 0 is a plain open and ZIP_CHECKCONS the strict one.
int zip_open_error(const std::string &path, int flags) {
    int code = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY | flags, &code);
    if (!za)
        return code;
    zip_discard(za);
    return ZIP_ER_OK;
}

// Reads an entry to its end. A failure is recorded in the running test and also gives nullopt, so
// a caller comparing with expected content can't mistake a partial read for a match. An encrypted
// entry needs the default password set on za beforehand.
std::optional<std::string> read_entry(zip_t *za, zip_uint64_t index) {
    zip_file_t *f = zip_fopen_index(za, index, 0);
    if (!f) {
        ADD_FAILURE() << "zip_fopen_index: " << zip_strerror(za);
        return std::nullopt;
    }
    std::string content;
    char buf[65536];
    zip_int64_t n;
    // zip_fread gives 0 at the end and a negative number on an error, a crc mismatch among them,
    // so n has to outlive the loop to tell the two apart.
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        content.append(buf, size_t(n));
    // The error text belongs to f and has to be fetched before zip_fclose frees it.
    if (n < 0)
        ADD_FAILURE() << "zip_fread: " << zip_file_strerror(f);
    zip_fclose(f);
    if (n < 0)
        return std::nullopt;
    return content;
}

// ---------------------------------------------------------------------------
// Archives that read back as made.

struct expected_entry {
    std::string name;
    // The uncompressed size, with the zeros of a hole counted in.
    uint64_t size;
    // This and the encryption are libzip's ZIP_CM_ and ZIP_EM_ values, compared directly with what
    // zip_stat_index reports.
    uint16_t method;
    uint16_t encryption;
    std::optional<std::string> content; // read back and compared when given
    std::string comment;
};

// The values are bits, so both_tools is 1 | 2 and a case is tested with c.tools & unzip_tool. The
// case keeps them in an int.
enum tools { no_tool = 0, unzip_tool = 1, sevenzip_tool = 2, both_tools = 3 };

// One archive, how to make it and what must be read from it. The rows are filled in by position,
// so a new field belongs at the end with a default, as needs has.
struct roundtrip_case {
    const char *label;
    // Makes the archive at the path and must replace what is there: the tests use one file name
    // for all cases, and the tool test calls it once for each tool.
    std::function<void(const std::string &path)> write;
    // Kept apart from expected, which may name only some of the entries: the case of 70000 lists
    // two.
    uint64_t entry_count;
    std::vector<expected_entry> expected; // found by name
    // Given to libzip and the tools when not empty; an empty one means that no password is passed
    // at all.
    std::string password;
    int tools;            // which of unzip and 7z must pass it too
    uint16_t needs = ZIP_EM_NONE; // skipped when libzip can't write this
};

void write_to(const std::string &path, const zip_archive &a) { write_archive(path, a); }

// Builds the table anew on each call. The expected contents are made here, but an archive is only
// made when its write function is called.
std::vector<roundtrip_case> roundtrip_cases() {
    // 9 * 2^29 + 3 = 4831838211, above the 4294967295 that a 32-bit size field can hold.
    const uint64_t big = (uint64_t(9) << 29) + 3; // 4.5 GiB and a bit
    std::vector<roundtrip_case> cases;

    cases.push_back({"stored, deflated and a directory",
                     [](const std::string &p) {
                         zip_archive a;
                         a.entries = {stored_entry("a.txt", short_text), directory_entry("dir/"),
                                      deflated_entry("dir/b.txt", long_text()),
                                      deflated_entry("c.bin", all_bytes())};
                         write_to(p, a);
                     },
                     4,
                     {{"a.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_NONE, short_text, ""},
                      {"dir/", 0, ZIP_CM_STORE, ZIP_EM_NONE, "", ""},
                      {"dir/b.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_NONE, long_text(), ""},
                      {"c.bin", all_bytes().size(), ZIP_CM_DEFLATE, ZIP_EM_NONE, all_bytes(), ""}},
                     "",
                     both_tools});

    // With nothing expected, the entry count of 0 is all that check_with_libzip compares after
    // opening.
    cases.push_back({"empty archive",
                     [](const std::string &p) { write_to(p, zip_archive{}); },
                     0,
                     {},
                     "",
                     no_tool});

    cases.push_back({"prefix, comments and a small hole",
                     [](const std::string &p) {
                         zip_archive a;
                         // These 17 bytes come before the first local header, so the archive
                         // doesn't begin with a ZIP signature.
                         a.prefix = "#!/bin/sh\nexit 0\n";
                         a.comment = "the archive's comment";
                         // The third argument is the number of zero bytes after the text, here
                         // giving a size of 16 + 100000 = 100016.
                         a.entries = {stored_entry("a.txt", short_text, 100000)};
                         a.entries[0].comment = "the entry's comment";
                         write_to(p, a);
                     },
                     1,
                     {{"a.txt", short_text.size() + 100000, ZIP_CM_STORE, ZIP_EM_NONE,
                       short_text + std::string(100000, '\0'), "the entry's comment"}},
                     "",
                     both_tools});

    cases.push_back({"ZIP64 fields on a small entry, ZIP64 end record",
                     [](const std::string &p) {
                         zip_archive a;
                         a.entries = {deflated_entry("z.txt", long_text()), stored_entry("s.txt", short_text)};
                         // Both sizes would fit in 32 bits; the flag asks for the ZIP64 form all
                         // the same, so that form is tested without a huge file.
                         a.entries[0].zip64 = true;
                         // 45 stands for version 4.5 of the ZIP specification, the one that
                         // brought in ZIP64.
                         a.entries[0].version_needed = 45;
                         // Two entries and a small central directory don't call for a ZIP64 end
                         // record, so it has to be forced.
                         a.force_zip64_end = true;
                         write_to(p, a);
                     },
                     2,
                     {{"z.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_NONE, long_text(), ""},
                      {"s.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_NONE, short_text, ""}},
                     "",
                     both_tools});

    // The big entry has no expected content and no tool is run, so its 4.5 GiB aren't read here.
    // SlowZip64HoleReadsBack reads an entry of about that size.
    cases.push_back({"ZIP64 entry with a hole past 4 GiB",
                     [](const std::string &p) {
                         zip_archive a;
                         // "head" takes 4 bytes of the size, so the hole is big - 4 and the entry
                         // comes to exactly big.
                         a.entries = {stored_entry("small.txt", short_text), stored_entry("big.bin", "head", big - 4)};
                         a.entries[1].zip64 = true;
                         a.entries[1].version_needed = 45;
                         a.entries.push_back(stored_entry("after.txt", short_text));
                         // The entry itself is small, but its local header starts past 4 GiB and
                         // that offset needs the ZIP64 field.
                         a.entries[2].zip64 = true;
                         write_to(p, a);
                     },
                     3,
                     {{"small.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_NONE, short_text, ""},
                      {"big.bin", big, ZIP_CM_STORE, ZIP_EM_NONE, std::nullopt, ""},
                      // Past 4 GiB: found through the ZIP64 end record and its ZIP64 offset.
                      {"after.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_NONE, short_text, ""}},
                     "",
                     no_tool});

    // A 16-bit count ends at 65535, so 70000 entries need the ZIP64 record without any flag set
    // here. The first and the last entry are looked up to show that the whole directory is
    // readable.
    cases.push_back({"70000 entries, ZIP64 end record for the count",
                     [](const std::string &p) {
                         zip_archive a;
                         for (int i = 0; i < 70000; ++i)
                             a.entries.push_back(stored_entry("f" + std::to_string(i), std::to_string(i)));
                         write_to(p, a);
                     },
                     70000,
                     {{"f0", 1, ZIP_CM_STORE, ZIP_EM_NONE, "0", ""},
                      {"f69999", 5, ZIP_CM_STORE, ZIP_EM_NONE, "69999", ""}},
                     "",
                     both_tools});

    cases.push_back({"data descriptors",
                     [](const std::string &p) {
                         zip_archive a;
                         a.entries = {deflated_entry("d.txt", long_text()), stored_entry("s.txt", short_text)};
                         use_data_descriptor(a.entries[0]);
                         use_data_descriptor(a.entries[1]);
                         // With this flag the descriptor's two sizes are 8 bytes wide instead of
                         // 4, so one archive holds both forms.
                         a.entries[1].zip64 = true;
                         write_to(p, a);
                     },
                     2,
                     {{"d.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_NONE, long_text(), ""},
                      {"s.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_NONE, short_text, ""}},
                     "",
                     both_tools});

    // The last byte of the encryption header lets a reader test the password. It is compared with
    // the top byte of the crc, or, under flag bit 3, with the top byte of the DOS time; the two
    // entries take one way each.
    cases.push_back({"PKWARE encryption, crc check byte and time check byte",
                     [](const std::string &p) {
                         zip_archive a;
                         a.entries = {stored_entry("s.txt", short_text), deflated_entry("d.txt", long_text())};
                         encrypt_pkware(a.entries[0], "secret");
                         // Time, date and descriptor flag are set before encrypt_pkware is called,
                         // because the check byte depends on them: here it is 0x6b, the top byte
                         // of 0x6b2c.
                         a.entries[1].dos_time = 0x6b2c;
                         a.entries[1].dos_date = 0x5a8f;
                         use_data_descriptor(a.entries[1]);
                         encrypt_pkware(a.entries[1], "secret");
                         write_to(p, a);
                     },
                     2,
                     {{"s.txt", short_text.size(), ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE, short_text, ""},
                      {"d.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, long_text(), ""}},
                     "secret",
                     both_tools});

    cases.push_back({"libzip: deflate, bzip2 and comments",
                     [](const std::string &p) {
                         libzip_entry d{"d.txt", long_text()};
                         d.compression = ZIP_CM_DEFLATE;
                         d.mtime = 1700000000;
                         d.comment = "deflated";
                         libzip_entry b{"b.txt", long_text()};
                         b.compression = ZIP_CM_BZIP2;
                         // The directory is given by its trailing slash and empty content, and is
                         // expected back as a stored entry of size 0.
                         libzip_write(p, {d, b, {"dir/", ""}}, "made by libzip");
                     },
                     3,
                     {{"d.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_NONE, long_text(), "deflated"},
                      {"b.txt", long_text().size(), ZIP_CM_BZIP2, ZIP_EM_NONE, long_text(), ""},
                      {"dir/", 0, ZIP_CM_STORE, ZIP_EM_NONE, "", ""}},
                     "",
                     both_tools});

    cases.push_back({"libzip: traditional PKWARE",
                     [](const std::string &p) {
                         libzip_entry e{"t.txt", long_text()};
                         e.compression = ZIP_CM_DEFLATE;
                         e.encryption = ZIP_EM_TRAD_PKWARE;
                         e.password = "pw";
                         libzip_write(p, {e});
                     },
                     1,
                     {{"t.txt", long_text().size(), ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, long_text(), ""}},
                     "pw",
                     both_tools,
                     ZIP_EM_TRAD_PKWARE});

    // One case for each AES key length, under the same label; needs carries the method, so a
    // libzip built without it skips the case.
    for (uint16_t aes : {ZIP_EM_AES_128, ZIP_EM_AES_192, ZIP_EM_AES_256}) {
        // The lambda captures aes by value because it runs long after this loop has ended.
        cases.push_back({"libzip: WinZip AES",
                         [aes](const std::string &p) {
                             libzip_entry e{"aes.txt", long_text()};
                             e.compression = ZIP_CM_DEFLATE;
                             e.encryption = aes;
                             e.password = "pw";
                             e.mtime = 1700000000;
                             libzip_write(p, {e});
                         },
                         1,
                         {{"aes.txt", long_text().size(), ZIP_CM_DEFLATE, aes, long_text(), ""}},
                         "pw",
                         sevenzip_tool, // unzip has no AES
                         aes});
    }
    return cases;
}

// The 1 asks libzip about encrypting, not decrypting. Plain archives are accepted without asking.
bool can_write(uint16_t encryption) {
    return encryption == ZIP_EM_NONE || zip_encryption_method_supported(encryption, 1);
}

// Holds the archive at path against the case: entry count, then for each expected entry the
// central record's values, the comment and, if given, the content. An ASSERT here ends only this
// function, so the calling loop goes on to the next case.
void check_with_libzip(const std::string &path, const roundtrip_case &c) {
    int code = 0;
    // ZIP_CHECKCONS also holds each local header against its central record.
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(za, nullptr) << "zip_open error " << code;
    EXPECT_EQ(zip_get_num_entries(za, 0), zip_int64_t(c.entry_count));
    // Has to come before read_entry, which opens entries without naming a password.
    if (!c.password.empty())
        zip_set_default_password(za, c.password.c_str());
    for (const expected_entry &x : c.expected) {
        SCOPED_TRACE(x.name);
        zip_int64_t i = zip_name_locate(za, x.name.c_str(), 0);
        if (i < 0) {
            ADD_FAILURE() << "no such entry";
            // The index is negative, so nothing below could use it; the other expected entries are
            // still checked.
            continue;
        }
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, zip_uint64_t(i), 0, &st), 0) << zip_strerror(za);
        EXPECT_EQ(st.size, x.size);
        EXPECT_EQ(st.comp_method, x.method);
        EXPECT_EQ(st.encryption_method, x.encryption);
        zip_uint32_t length = 0;
        // ZIP_FL_ENC_RAW returns the recorded bytes without converting their character set, so
        // they can be compared as they stand.
        const char *comment = zip_file_get_comment(za, zip_uint64_t(i), &length, ZIP_FL_ENC_RAW);
        // libzip gives null for an entry with no comment, and std::string must not be built from
        // null even with length 0.
        EXPECT_EQ(std::string(comment ? comment : "", length), x.comment);
        if (x.content) {
            // The recorded crc is compared with one computed from the expected content; reading
            // the entry then has libzip check the data against the record.
            EXPECT_EQ(st.crc, crc32_of(*x.content));
            EXPECT_EQ(read_entry(za, zip_uint64_t(i)), x.content);
        }
    }
    zip_discard(za);
}

class zip_writer_check : public corvanel_test {};

TEST_F(zip_writer_check, ArchivesReadBackThroughLibzip) {
    for (const roundtrip_case &c : roundtrip_cases()) {
        SCOPED_TRACE(c.label);
        if (!can_write(c.needs))
            continue;
        // Each case overwrites the same file, so only one archive takes disk space at a time.
        std::string p = path("case.zip");
        c.write(p);
        check_with_libzip(p, c);
    }
}

TEST_F(zip_writer_check, ArchivesPassUnzipAnd7z) {
    std::string unzip = find_program("unzip"), sevenzip = find_program("7z");
    // Skipped only when both are missing; with one installed, the cases meant for it still run.
    if (unzip.empty() && sevenzip.empty())
        GTEST_SKIP() << "neither unzip nor 7z is installed";
    for (const roundtrip_case &c : roundtrip_cases()) {
        SCOPED_TRACE(c.label);
        if (!can_write(c.needs))
            continue;
        std::string p = path("case.zip");
        if ((c.tools & unzip_tool) && !unzip.empty()) {
            // Written inside the tool's own block, so a case for no tool costs nothing, and 7z
            // gets a fresh file whatever unzip did.
            c.write(p);
            std::vector<std::string> args{"-tq"};
            // The options have to come before the archive's name, giving "-P secret -tq case.zip";
            // without a password the list is just "-tq case.zip".
            if (!c.password.empty())
                args.insert(args.begin(), {"-P", c.password});
            args.push_back(p);
            run_options o;
            // With program set, run_corvanel runs that instead of corvanel, and argv0 is the name
            // it is given.
            o.program = unzip;
            o.argv0 = "unzip";
            run_result r = run_corvanel(args, o);
            // Only 0 passes, so a mere warning from the tool fails the case too; its output is
            // shown with the failure.
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        if ((c.tools & sevenzip_tool) && !sevenzip.empty()) {
            c.write(p);
            run_options o;
            o.program = sevenzip;
            o.argv0 = "7z";
            std::vector<std::string> args{"t", p};
            // 7z wants the password joined to the option, as in "-psecret".
            if (!c.password.empty())
                args.push_back("-p" + c.password);
            run_result r = run_corvanel(args, o);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
    }
}

// Reads all of a 4.5 GiB entry, which takes a few seconds: libzip checks the
// crc, which also checks crc32_of_zeros at that size.
TEST_F(zip_writer_check, SlowZip64HoleReadsBack) {
    // 4831838208 + 5 zeros. With 1 MiB reads that is 4608 full chunks and a last one of 5 bytes.
    const uint64_t zeros = (uint64_t(9) << 29) + 5;
    zip_archive a;
    a.entries = {stored_entry("big.bin", "head", zeros)};
    a.entries[0].zip64 = true;
    std::string p = path("big.zip");
    write_archive(p, a);

    int code = 0;
    zip_t *za = zip_open(p.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr) << code;
    zip_file_t *f = zip_fopen_index(za, 0, 0);
    ASSERT_NE(f, nullptr) << zip_strerror(za);
    std::vector<char> buf(1 << 20);
    const std::vector<char> nothing(buf.size(), '\0');
    std::string head(4, '\0');
    // Takes the four real bytes off first, so everything the loop below reads must be zero.
    ASSERT_EQ(zip_fread(f, head.data(), head.size()), 4);
    EXPECT_EQ(head, "head");
    uint64_t total = head.size(), nonzero_chunks = 0;
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) {
        // Compares only the n bytes just read, since a read may be short. Bad chunks are counted
        // rather than reported one by one, which could give thousands of failures.
        if (std::memcmp(buf.data(), nothing.data(), size_t(n)) != 0)
            ++nonzero_chunks;
        total += uint64_t(n);
    }
    EXPECT_EQ(n, 0) << zip_file_strerror(f); // a crc mismatch shows here
    EXPECT_EQ(total, zeros + 4);
    EXPECT_EQ(nonzero_chunks, 0u);
    zip_fclose(f);
    zip_discard(za);
}

TEST_F(zip_writer_check, HolesAreSparseAndLayoutIsRight) {
    // 5 GiB puts the second entry and the central directory past the reach of 32-bit offsets.
    const uint64_t zeros = uint64_t(5) << 30;
    zip_archive a;
    a.entries = {stored_entry("big.bin", "head", zeros), stored_entry("tail.txt", short_text)};
    a.entries[0].zip64 = true;
    std::string p = path("big.zip");
    write_archive(p, a);
    // The layout is worked out from the description of the archive, not from the file, so
    // comparing the two tests both.
    zip_layout l = layout_of(a);

    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), l.size);
    // st_blocks counts units of 512 bytes. The file is over 5 GiB long but must occupy less than 1
    // MiB, which takes a file system that supports sparse files.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20) << "the hole took disk";
    // Fatal when missing, because the offset is dereferenced below.
    ASSERT_TRUE(l.zip64_end_offset.has_value());

    // The bytes around the hole are where the layout says.
    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Reads n bytes at an absolute offset. A short read is recorded as a failure, and the string
    // still has length n, so the comparisons after it stay in bounds.
    auto bytes_at = [fd](uint64_t offset, size_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(pread(fd, s.data(), n, off_t(offset)), ssize_t(n));
        return s;
    };
    EXPECT_EQ(bytes_at(l.local_offsets[0], 4), "PK\3\4");
    EXPECT_EQ(bytes_at(l.data_offsets[0], 4), "head");
    EXPECT_EQ(bytes_at(l.local_offsets[1], 4), "PK\3\4");
    // Nothing lies between the hole's end and the next local header.
    EXPECT_EQ(l.local_offsets[1], l.data_offsets[0] + 4 + zeros);
    EXPECT_EQ(bytes_at(l.data_offsets[1], short_text.size()), short_text);
    EXPECT_EQ(bytes_at(l.cd_offset, 4), "PK\1\2");
    EXPECT_EQ(bytes_at(*l.zip64_end_offset, 4), "PK\6\6");
    // The ZIP64 end record is 56 bytes long and its locator follows at once.
    EXPECT_EQ(bytes_at(*l.zip64_end_offset + 56, 4), "PK\6\7");
    EXPECT_EQ(bytes_at(l.end_offset, 4), "PK\5\6");
    // The end record's offset does not fit: it says so, the ZIP64 one holds it.
    std::string end = bytes_at(l.end_offset, 22);
    // In the 22-byte end record the total count is at 10, the central directory's size at 12 and
    // its offset at 16.
    EXPECT_EQ(field(end, 10, 2), 2u);
    EXPECT_EQ(field(end, 12, 4), l.cd_size);
    EXPECT_EQ(field(end, 16, 4), 0xFFFFFFFFu);
    std::string end64 = bytes_at(*l.zip64_end_offset, 56);
    // The ZIP64 record holds the same three values, 8 bytes each, at 32, 40 and 48.
    EXPECT_EQ(field(end64, 32, 8), 2u);
    EXPECT_EQ(field(end64, 40, 8), l.cd_size);
    EXPECT_EQ(field(end64, 48, 8), l.cd_offset);
    close(fd);

    // In memory the same archive, with a small hole, is the same bytes.
    a.entries[0] = stored_entry("big.bin", "head", 70000);
    write_archive(p, a);
    EXPECT_EQ(read_file(p), build_archive(a));
    // A hole of 70000 bytes was built in memory above; one of 65 MiB must be refused with an
    // exception instead of being allocated.
    a.entries[0].hole = uint64_t(65) << 20;
    EXPECT_THROW(build_archive(a), std::length_error);
}

TEST(zip_writer, EmptyArchiveIsTheEndRecordAlone) {
    // The signature and 18 zero bytes make the 22 bytes of an end record with no entries and no
    // comment. The length 4 is given explicitly for the signature.
    EXPECT_EQ(build_archive(zip_archive{}), std::string("PK\5\6", 4) + std::string(18, '\0'));
}

// The descriptor's bytes, which libzip never reads, checked by hand.
TEST(zip_writer, DataDescriptorFollowsTheData) {
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64" : "32-bit");
        zip_archive a;
        a.entries = {stored_entry("s.txt", short_text)};
        a.entries[0].zip64 = zip64;
        use_data_descriptor(a.entries[0]);
        std::string bytes = build_archive(a);
        zip_layout l = layout_of(a);
        // The archive has no prefix, so the first local header is at 0 and its fields can be read
        // at fixed offsets: flags at 6, crc at 14. Bit 3 says that the crc and sizes follow the
        // data.
        EXPECT_EQ(field(bytes, 6, 2), 0x0008u);  // flags
        EXPECT_EQ(field(bytes, 14, 4), 0u);      // crc
        size_t width = zip64 ? 8 : 4;
        // The descriptor starts right after the 16 bytes of stored data.
        size_t d = size_t(l.data_offsets[0]) + short_text.size();
        // The last byte is written in hex because 8 is not an octal digit, so "\8" would not be an
        // octal escape.
        EXPECT_EQ(bytes.substr(d, 4), "PK\7\x08");
        EXPECT_EQ(field(bytes, d + 4, 4), crc32_of(short_text));
        // The compressed size comes first and the uncompressed one after it; the entry is stored,
        // so both are 16.
        EXPECT_EQ(field(bytes, d + 8, width), short_text.size());
        EXPECT_EQ(field(bytes, d + 8 + width, width), short_text.size());
        // Signature and crc take 8 bytes and the sizes twice the width, so the descriptor is 16
        // bytes long, or 24 with ZIP64, and the central directory follows directly.
        EXPECT_EQ(l.cd_offset, d + 8 + 2 * width);
    }
}

TEST(zip_writer, Crc32OfZerosMatchesRealZeros) {
    // 0 must leave the crc unchanged, and 2^20 + 3 is a large count that isn't a power of two. The
    // counts stay small enough to build the real zeros for comparison.
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 1000ull, 65536ull, (1ull << 20) + 3}) {
        // The second argument of crc32_of_zeros is the crc so far, so it is tried from the crc of
        // nothing and from that of a text.
        for (const std::string &before : {std::string(), short_text}) {
            SCOPED_TRACE(std::to_string(n) + " zeros after " + std::to_string(before.size()) + " bytes");
            EXPECT_EQ(crc32_of_zeros(n, crc32_of(before)), crc32_of(before + std::string(n, '\0')));
        }
    }
}

// ---------------------------------------------------------------------------
// Crafted faults land where they are meant to. The base archive is sound;
// each fault is made in its second entry or in the end records, and libzip's
// answer shows that the bytes changed are the ones the field names.

struct fault_case {
    const char *label;
    // Changes the description of the archive before it is built, so the bytes written already
    // contain the fault.
    std::function<void(zip_archive &)> fault;
    int plain_error;     // zip_open without checks
    int checkcons_error; // zip_open with ZIP_CHECKCONS
};

// Returned by value, so each fault starts from a sound archive. The 7-byte comment is there for
// the case that records a length of 3.
zip_archive sound_archive() {
    zip_archive a;
    a.entries = {stored_entry("a.txt", short_text), deflated_entry("b.txt", long_text())};
    a.comment = "comment";
    return a;
}

TEST_F(zip_writer_check, FaultsLandWhereMeant) {
    // Faults in the local header show only under ZIP_CHECKCONS; most of those in the end records
    // already fail a plain open. The entry with offset 0 points at a sound header, but at that of
    // a.txt, so only the comparison with the central record finds it. The ZIP64 rows set
    // force_zip64_end first: layout_of has no zip64_end_offset to dereference in so small an
    // archive otherwise.
    const std::vector<fault_case> cases = {
        {"no fault", [](zip_archive &) {}, ZIP_ER_OK, ZIP_ER_OK},
        {"local method", [](zip_archive &a) { a.entries[1].local_method = 0; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local name", [](zip_archive &a) { a.entries[1].local_name = "c.txt"; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local crc", [](zip_archive &a) { a.entries[1].local_crc = a.entries[1].crc ^ 1; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local comp_size", [](zip_archive &a) { a.entries[1].local_comp_size = a.entries[1].comp_size + 1; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local size", [](zip_archive &a) { a.entries[1].local_size = a.entries[1].size + 1; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local time", [](zip_archive &a) { a.entries[1].local_dos_time = 0x1234; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local version needed", [](zip_archive &a) { a.entries[1].local_version_needed = 45; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"local ZIP64 sizes", [](zip_archive &a) { a.entries[1].zip64 = true; a.entries[1].local_size = 1; }, ZIP_ER_OK, ZIP_ER_INCONS},
        // libzip takes zero crc and sizes in the local header under flag bit 3.
        {"streaming layout", [](zip_archive &a) { use_data_descriptor(a.entries[1]); }, ZIP_ER_OK, ZIP_ER_OK},
        {"offset of the other entry", [](zip_archive &a) { a.entries[1].local_header_offset = 0; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"total entries", [](zip_archive &a) { a.end.total_entries = 3; }, ZIP_ER_NOZIP, ZIP_ER_NOZIP},
        {"entries on both counts", [](zip_archive &a) { a.end.total_entries = a.end.disk_entries = 1; }, ZIP_ER_INCONS, ZIP_ER_INCONS},
        {"disk number", [](zip_archive &a) { a.end.disk = 1; }, ZIP_ER_MULTIDISK, ZIP_ER_MULTIDISK},
        {"cd offset", [](zip_archive &a) { a.end.cd_offset = layout_of(a).cd_offset - 1; }, ZIP_ER_NOZIP, ZIP_ER_NOZIP},
        {"cd size", [](zip_archive &a) { a.end.cd_size = layout_of(a).cd_size + 1; }, ZIP_ER_INCONS, ZIP_ER_INCONS},
        {"comment length", [](zip_archive &a) { a.comment_length = 3; }, ZIP_ER_OK, ZIP_ER_INCONS},
        {"ZIP64 end record", [](zip_archive &a) { a.force_zip64_end = true; }, ZIP_ER_OK, ZIP_ER_OK},
        // With a locator libzip reads the ZIP64 record and not the 32-bit one.
        {"ZIP64: 32-bit counts", [](zip_archive &a) { a.force_zip64_end = true; a.end.total_entries = a.end.disk_entries = 7; }, ZIP_ER_OK, ZIP_ER_OK},
        {"ZIP64: counts", [](zip_archive &a) { a.force_zip64_end = true; a.end64.total_entries = a.end64.disk_entries = 3; }, ZIP_ER_INCONS, ZIP_ER_INCONS},
        {"ZIP64: cd offset", [](zip_archive &a) { a.force_zip64_end = true; a.end64.cd_offset = layout_of(a).cd_offset + 1; }, ZIP_ER_INCONS, ZIP_ER_INCONS},
        {"ZIP64: locator offset", [](zip_archive &a) { a.force_zip64_end = true; a.locator_offset = *layout_of(a).zip64_end_offset + 1; }, ZIP_ER_INCONS, ZIP_ER_INCONS},
    };
    std::string p = path("fault.zip");
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.label);
        zip_archive a = sound_archive();
        c.fault(a);
        write_file(p, build_archive(a));
        // The same file is opened twice, so the two answers differ by the flag alone.
        EXPECT_EQ(zip_open_error(p, 0), c.plain_error);
        EXPECT_EQ(zip_open_error(p, ZIP_CHECKCONS), c.checkcons_error);
    }
}

// An override changes the local header only: the central record, which is
// what libzip reports, keeps the true values.
TEST_F(zip_writer_check, LocalOverridesLeaveTheCentralRecord) {
    zip_archive a = sound_archive();
    a.entries[1].local_method = 0;
    a.entries[1].local_name = "other.txt";
    a.entries[1].local_size = 1;
    std::string p = path("fault.zip");
    write_archive(p, a);
    int code = 0;
    // Opened without ZIP_CHECKCONS, which would refuse these local headers, as the cases of
    // FaultsLandWhereMeant show.
    zip_t *za = zip_open(p.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr) << code;
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 1, 0, &st), 0);
    EXPECT_STREQ(st.name, "b.txt");
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(st.size, long_text().size());
    zip_discard(za);
}

// ---------------------------------------------------------------------------
// The harness, run on /bin/sh scripts in place of corvanel.

// Sets an environment variable (or removes it, for null) for one scope.
struct scoped_env {
    std::string name;
    // Empty when the variable was not set, which is different from set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> old;
    scoped_env(const std::string &n, const char *value) : name(n) {
        // The old value is copied into a string before setenv or unsetenv runs, since either may
        // invalidate the pointer from getenv.
        if (const char *v = std::getenv(n.c_str()))
            old = v;
        if (value)
            setenv(n.c_str(), value, 1);
        else
            unsetenv(n.c_str());
    }
    ~scoped_env() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Runs the script with /bin/sh through run_corvanel, whatever program the options name. The other
// options are kept.
run_result run_script(const std::string &script, const std::vector<std::string> &args = {},
                      run_options o = {}) {
    o.program = "/bin/sh";
    // The word after the script becomes $0, so the first of args is $1 in the script.
    std::vector<std::string> all{"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    return run_corvanel(all, o);
}

TEST(harness, CapturesBothStreamsExactlyAndTheExitCode) {
    // The NUL in the middle would cut the output short if the harness handled it as a C string;
    // for the same reason the expected text is given with its length of 7.
    run_result r = run_script("printf 'out\\000put'; printf 'err\\n' >&2; exit 3");
    EXPECT_EQ(r.out, std::string("out\0put", 7));
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
}

// Each stream gets more than a pipe holds while the other is unread.
TEST(harness, LargeOutputsOnBothStreamsDoNotDeadlock) {
    run_options o;
    o.timeout_seconds = 20; // a deadlock fails sooner
    // The child fills standard error, then standard output, then standard error again. A harness
    // that read either stream to its end before the other would leave the child blocked on a full
    // pipe.
    run_result r = run_script("head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                              "head -c 3000000 /dev/zero | tr '\\0' o;"
                              "head -c 1000000 /dev/zero | tr '\\0' E >&2",
                              {}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(3000000, 'o'));
    EXPECT_EQ(r.err, std::string(3000000, 'e') + std::string(1000000, 'E'));
}

TEST(harness, ReportsTheSignalThatEndedTheChild) {
    // $$ is the shell's own process, so the child that the harness waits for dies of the signal
    // and has no exit status; that is reported as -1.
    run_result r = run_script("kill -TERM $$");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
}

// Signals the test process ignores are not ignored in the child.
TEST(harness, ChildGetsDefaultSignalHandling) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, so without a reset by the harness the shell
    // would survive its own SIGPIPE and exit normally.
    sigaction(SIGPIPE, &ignore, &old);
    run_result r = run_script("kill -PIPE $$");
    // The old handling is put back before the check, so the tests that follow don't inherit the
    // ignored signal.
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(r.signal, SIGPIPE);
}

class harness_files : public corvanel_test {};

// Whatever the test's own standard input is, the child's is /dev/null.
TEST_F(harness_files, PassesArgv0ArgumentsAndStdinAsGiven) {
    write_file(path("input"), "not for the child\n");
    int input = open(path("input").c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    // Keeps the real standard input so it can be put back after the run.
    int saved = dup(0);
    // If the child inherited this descriptor, cat would print the file's text and the comparison
    // would fail.
    ASSERT_EQ(dup2(input, 0), 0);
    close(input);
    run_options o;
    o.argv0 = "zipcheck";
    // /proc keeps the arguments separated by NUL bytes, which tr turns into bars; readlink then
    // names the child's standard input, and cat prints whatever can be read from it.
    const std::string script = "tr '\\0' '|' < /proc/$$/cmdline; echo; readlink /proc/$$/fd/0; cat";
    run_result r = run_script(script, {"a b", "", "\xff-x"}, o);
    dup2(saved, 0);
    close(saved);
    // The empty argument shows as two bars in a row, and the byte 0xff, which is not valid UTF-8,
    // arrives unchanged.
    EXPECT_EQ(r.out, "zipcheck|-c|" + script + "|sh|a b||\xff-x|\n/dev/null\n");
    EXPECT_EQ(r.status, 0);
}

TEST(harness, BuildsTheEnvironmentFromTheTestsOwn) {
    struct env_case {
        const char *label;
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> unset;
        std::string expected;
    };
    const std::vector<env_case> cases = {
        {"inherited, POSIXLY_CORRECT dropped", {}, {}, "unset|inherited|tz\n"},
        {"added", {{"CORVANEL_SELFCHECK_ADDED", "x=y"}}, {}, "unset|inherited|tz|x=y\n"},
        {"replaced", {{"CORVANEL_SELFCHECK_KEPT", "new"}}, {}, "unset|new|tz\n"},
        {"removed", {}, {"CORVANEL_SELFCHECK_KEPT"}, "unset|-|tz\n"},
        {"POSIXLY_CORRECT set explicitly", {{"POSIXLY_CORRECT", "1"}}, {}, "1|inherited|tz\n"},
    };
    // Set in the test's own environment, so "unset" in the output proves that the harness dropped
    // it.
    scoped_env posix("POSIXLY_CORRECT", "1");
    scoped_env kept("CORVANEL_SELFCHECK_KEPT", "inherited");
    // Null removes the variable, so a value from outside can't add a field to the expected lines.
    scoped_env added("CORVANEL_SELFCHECK_ADDED", nullptr);
    scoped_env tz("TZ", "tz");
    for (const env_case &c : cases) {
        SCOPED_TRACE(c.label);
        run_options o;
        o.set_env = c.set;
        o.unset_env = c.unset;
        // A dash in the expansion gives a fallback for an unset variable: "unset" for the first,
        // "-" for the second. The plus sign does the opposite: the bar and the value of the last
        // one appear only when it is set, as in "|x=y".
        run_result r = run_script("printf '%s|%s|%s%s\\n' \"${POSIXLY_CORRECT-unset}\" "
                                  "\"${CORVANEL_SELFCHECK_KEPT--}\" \"$TZ\" "
                                  "\"${CORVANEL_SELFCHECK_ADDED+|$CORVANEL_SELFCHECK_ADDED}\"",
                                  {}, o);
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(harness, KillsAndFailsARunPastItsTimeLimit) {
    run_options o;
    o.timeout_seconds = 1;
    run_result r;
    auto start = std::chrono::steady_clock::now();
    // The macro turns the harness's recorded failure into a pass and fails if there is none. exec
    // replaces the shell with sleep, so the kill reaches it and no grandchild is left holding the
    // pipes open.
    EXPECT_NONFATAL_FAILURE(r = run_script("exec sleep 30", {}, o), "did not finish within 1 s");
    // Ten seconds leaves room for a slow machine but is well short of the 30 that the child would
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
}

// Changes made to an argument file, caught or not as they should be.
TEST_F(harness_files, FailsTheTestWhenAnArgumentFileChanges) {
    // One thing done to an argument file during a run, and the word the harness's failure must
    // contain.
    struct change_case {
        const char *label;
        std::string script; // $1 is the file
        uint64_t size;      // of the file, made sparse
        bool relative;      // named relative to run_options::cwd
        const char *failure; // the expected failure's text, or null for none
    };
    // In the rewriting case dd changes the first byte without truncating, so size and inode stay,
    // and touch copies the old times back from the reference file; the content has to give it
    // away.
    const std::vector<change_case> cases = {
        {"read only", "cat \"$1\" > /dev/null", 1000, false, nullptr},
        {"appended to", "printf x >> \"$1\"", 1000, false, "size"},
        {"rewritten in place, times put back",
         "cp -p \"$1\" \"$1.ref\"; printf Z | dd of=\"$1\" conv=notrunc 2>/dev/null; touch -r \"$1.ref\" \"$1\"",
         1000, false, "content"},
        {"mode changed", "chmod 600 \"$1\"", 1000, false, "ctime"},
        {"replaced", "cp \"$1\" \"$1.new\"; mv \"$1.new\" \"$1\"", 1000, false, "inode"},
        {"removed", "rm \"$1\"", 1000, false, "removed"},
        {"relative name, appended to", "printf x >> \"$1\"", 1000, true, "changed"},
        {"large file touched", "touch \"$1\"", uint64_t(65) << 20, false, "mtime"},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Made again under the same name for each case, since an earlier script may have changed,
        // replaced or removed it.
        std::string p = path("f.zip");
        write_file(p, "");
        // Extending an empty file leaves it all zeros and sparse, so even the 65 MiB one is cheap
        // to make.
        ASSERT_EQ(truncate(p.c_str(), off_t(c.size)), 0);
        // Past the file system's timestamp granularity, so a touch shows.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run_options o;
        if (c.relative)
            o.cwd = tmp.root;
        // The bare name is only right together with cwd, which makes it the same file as p.
        std::string arg = c.relative ? "f.zip" : p;
        // Without an expected failure the script runs plainly, and a complaint from the harness
        // fails this test directly.
        if (c.failure)
            EXPECT_NONFATAL_FAILURE(run_script(c.script, {arg}, o), c.failure);
        else
            run_script(c.script, {arg}, o);
    }
}

// start_corvanel leaves the output to the caller: a child writing more than
// a pipe holds waits until finish_corvanel reads it.
TEST(harness, StartedChildWaitsOnAFullPipeUntilFinished) {
    run_options o;
    o.program = "/bin/sh";
    spawned_corvanel child =
        start_corvanel({"-c", "head -c 1000000 /dev/zero; echo done >&2", "sh"}, o);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.out_fd, 0);
    ASSERT_GE(child.err_fd, 0);
    // Long enough for the child to start, fill the pipe and block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With WNOHANG, 0 means that the child is still running. A child that had ended would be
    // reaped here and its pid returned.
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the child did not wait";
    std::string cmdline = read_file("/proc/" + std::to_string(child.pid) + "/cmdline");
    // No argv0 was set, so the child bears the default name; 12 bytes cover "corvanel", "-c" and
    // the NUL after each.
    EXPECT_EQ(cmdline.substr(0, 12), std::string("corvanel\0-c\0", 12));
    // Reading the output lets the child go on, so "done" on standard error can only come after
    // this call has begun.
    run_result r = finish_corvanel(child);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err, "done\n");
    EXPECT_EQ(r.status, 0);
}

TEST(harness, AnUnfinishedChildIsKilledWithItsRecord) {
    pid_t pid;
    {
        run_options o;
        o.program = "/bin/sh";
        spawned_corvanel child = start_corvanel({"-c", "exec sleep 30"}, o);
        // Copied out because the record is gone after the closing brace, where its destructor must
        // end the child.
        pid = child.pid;
        ASSERT_GT(pid, 0);
    }
    // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
    // still count as existing, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(kill(pid, 0), -1) << "still there";
    EXPECT_EQ(errno, ESRCH);
}

TEST(harness, TempDirIsFreshAndGoesAway) {
    std::string root;
    {
        // Both exist at the same time, so their names must differ.
        temp_dir a, b;
        EXPECT_NE(a.root, b.root);
        root = a.root;
        write_file(a.path("f"), "x");
        // A directory with a file in it, so the cleanup has to remove the whole tree, not just the
        // files at the top.
        ASSERT_EQ(mkdir(a.path("sub").c_str(), 0755), 0);
        write_file(a.path("sub/g"), "y");
        EXPECT_EQ(read_file(a.path("sub/g")), "y");

        // Destruction runs in reverse: c goes first, then TMPDIR is restored, and a, which
        // contains c, goes last.
        scoped_env tmpdir("TMPDIR", a.root.c_str());
        temp_dir c;
        // rfind with position 0 can match only at the start, so this tests that the new directory
        // lies inside a.
        EXPECT_EQ(c.root.rfind(a.root + "/corvanel-test.", 0), 0u) << c.root;
    }
    struct stat st;
    EXPECT_NE(stat(root.c_str(), &st), 0) << root << " is still there";
}

} // namespace
