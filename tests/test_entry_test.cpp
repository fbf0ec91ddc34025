// The entry test (-t), run black-box: each line it writes and when, what
// libzip lets through to the program's own length and CRC comparisons,
// passwords, entry names in the lines, the walk going on after a failure,
// unsupported methods, and an entry over 4 GiB. A few comparisons that no
// archive can reach through libzip are made by calling verify_entry.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "corvanel.h"
#include "run.h"
#include "zip_writer.h"

namespace {

const std::string text = "hello hello hello hello"; // 23 bytes, deflates well

// Data that takes several reads of 8192 bytes, the last one short.
std::string pieces() {
    std::string s;
    for (int i = 0; s.size() < 50000; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

struct run_case {
    const char *label;
    std::vector<std::string> args;
    std::string err;
    int status;
};

// Runs each case in dir, where relative operands are looked up; standard
// output must stay empty.
void check_runs(const std::string &dir, const std::vector<run_case> &cases, int timeout = 60) {
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.label);
        run_options o;
        o.cwd = dir;
        o.timeout_seconds = timeout;
        run_result r = run_corvanel(c.args, o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// An entry with one thing changed, for a table row.
template <class F>
zip_entry changed(zip_entry e, F change) {
    change(e);
    return e;
}

zip_archive archive_of(const std::vector<zip_entry> &entries) {
    zip_archive a;
    a.entries = entries;
    return a;
}

// A ZIP64 entry: the writer puts the sizes in the 0x0001 extra field.
zip_entry zip64(zip_entry e) {
    e.zip64 = true;
    e.version_needed = 45;
    return e;
}

// A fixture archive with one entry, and the runs made on it.
struct entry_case {
    const char *label;
    zip_entry entry;
    std::vector<std::string> options; // before the archive operand "a.zip"
    std::string err;
    int status;
};

void check_entries(const std::string &dir, const std::vector<entry_case> &cases) {
    for (const entry_case &c : cases) {
        SCOPED_TRACE(c.label);
        write_archive(dir + "/a.zip", archive_of({c.entry}));
        std::vector<std::string> args = c.options;
        args.push_back("a.zip");
        check_runs(dir, {{c.label, args, c.err, c.status}});
    }
}

class entry_test : public corvanel_test {};

TEST_F(entry_test, empty_and_directory_entries_pass) {
    write_archive(path("a.zip"),
                  archive_of({stored_entry("empty", ""), directory_entry("dir/"),
                              deflated_entry("dir/empty", ""), directory_entry("dir/sub/")}));
    libzip_write(path("libzip.zip"), {{"made/"}, {"made/empty"}});
    check_runs(tmp.root, {
        {"-t", {"-t", "a.zip"}, "", 0},
        {"-tv", {"-tv", "a.zip"},
         "File: empty tested OK!\n"
         "File: dir/ tested OK!\n"
         "File: dir/empty tested OK!\n"
         "File: dir/sub/ tested OK!\n",
         0},
        {"written by libzip, -t", {"-t", "libzip.zip"}, "", 0},
        {"written by libzip, -tv", {"-tv", "libzip.zip"},
         "File: made/ tested OK!\n"
         "File: made/empty tested OK!\n",
         0},
    });
}

// Where libzip hands the data over without complaint, the program's own
// comparisons decide: length first, the CRC only when the lengths agree.
TEST_F(entry_test, program_compares_length_then_crc) {
    check_entries(tmp.root, {
        {"stored, sound, -t", stored_entry("a.txt", text), {"-t"}, "", 0},
        {"stored, sound, -tv", stored_entry("a.txt", text), {"-tv"}, "File: a.txt tested OK!\n", 0},
        {"deflated, sound, -tv", deflated_entry("a.txt", text), {"-tv"}, "File: a.txt tested OK!\n", 0},
        {"stored, read in several pieces", stored_entry("a.txt", pieces()), {"-tv"},
         "File: a.txt tested OK!\n", 0},
        {"deflated, read in several pieces", deflated_entry("a.txt", pieces()), {"-tv"},
         "File: a.txt tested OK!\n", 0},
        // The stream ends where it should and its CRC is the recorded one:
        // only the recorded size is off (in both headers).
        {"deflated to more than recorded",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.size = 5; }), {"-tv"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 23 (should be 5)\n", 1},
        {"deflated to less than recorded",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.size = 500; }), {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 23 (should be 500)\n", 1},
        {"recorded size above 4 GiB is not cut to 32 bits",
         zip64(changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.size = 0x100000017; })),
         {"-t"}, "corvanel: a.zip: file a.txt (index 0): unexpected length 23 (should be 4294967319)\n", 1},
        // libzip delivers an entry of compressed size 0 as empty data and
        // checks nothing.
        {"compressed size 0, size above 0",
         changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.size = 7; }), {"-tv"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 0 (should be 7)\n", 1},
        {"compressed size 0, deflate, size above 0",
         changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.method = 8; e.size = 7; }), {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 0 (should be 7)\n", 1},
        {"compressed size 0, size 0, crc not 0: lower-case hex, no leading zeros",
         changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.crc = 0x00abcdef; }), {"-tv"},
         "corvanel: a.zip: file a.txt (index 0): unexpected crc 0 (should be abcdef)\n", 1},
        {"compressed size 0, size 0, crc with the top bit",
         changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.crc = 0xfedcba98; }), {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected crc 0 (should be fedcba98)\n", 1},
        {"length and crc both wrong: the length line alone",
         changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.size = 7; e.crc = 0x1234abcd; }),
         {"-tv"}, "corvanel: a.zip: file a.txt (index 0): unexpected length 0 (should be 7)\n", 1},
        // Sizes are unsigned: a size above 2^63 never prints negative.
        {"size above 2^63",
         zip64(changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.size = 0x8000000000000005; })),
         {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 0 (should be 9223372036854775813)\n", 1},
        {"size 2^64 - 1",
         zip64(changed(stored_entry("a.txt", ""), [](zip_entry &e) { e.size = UINT64_MAX; })), {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 0 (should be 18446744073709551615)\n", 1},
        {"deflated to 5 bytes, size above 2^63",
         zip64(changed(deflated_entry("a.txt", "hello"), [](zip_entry &e) { e.size = 0x8000000000000005; })),
         {"-t"},
         "corvanel: a.zip: file a.txt (index 0): unexpected length 5 (should be 9223372036854775813)\n", 1},
    });
}

// Most damage is caught by libzip at the last read: the error-reading
// line alone, no length or CRC line after it.
TEST_F(entry_test, library_read_errors_give_the_error_reading_line) {
    const std::string crc_error = "corvanel: a.zip: error reading file a.txt (index 0): CRC error\n";
    check_entries(tmp.root, {
        {"stored, a byte changed",
         changed(stored_entry("a.txt", text), [](zip_entry &e) { e.data[3] ^= 0x20; }), {"-tv"},
         crc_error, 1},
        {"stored, crc wrong", changed(stored_entry("a.txt", text), [](zip_entry &e) { e.crc ^= 1; }),
         {"-t"}, crc_error, 1},
        {"stored, crc and size wrong",
         changed(stored_entry("a.txt", text), [](zip_entry &e) { e.crc ^= 1; e.size = 5; }), {"-t"},
         crc_error, 1},
        {"deflated, crc wrong", changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.crc ^= 1; }),
         {"-tv"}, crc_error, 1},
        {"deflated, crc and size wrong",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.crc ^= 1; e.size = 3; }), {"-t"},
         crc_error, 1},
        // libzip takes a deflate stream cut short for the end of the data.
        {"deflated, stream cut short",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.data.pop_back(); e.comp_size--; }),
         {"-t"}, crc_error, 1},
        // For a stored entry libzip checks the size too, after the CRC.
        {"stored, size one more than the data",
         changed(stored_entry("a.txt", text), [](zip_entry &e) { e.size++; }), {"-tv"},
         "corvanel: a.zip: error reading file a.txt (index 0): Zip archive inconsistent\n", 1},
        {"stored, size one less than the data",
         changed(stored_entry("a.txt", text), [](zip_entry &e) { e.size--; }), {"-t"},
         "corvanel: a.zip: error reading file a.txt (index 0): Zip archive inconsistent\n", 1},
        {"deflated, stream corrupt",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.data[2] ^= 0x55; }), {"-tv"},
         "corvanel: a.zip: error reading file a.txt (index 0): Zlib error: data error\n", 1},
        {"deflated, not a deflate stream",
         changed(deflated_entry("a.txt", text), [](zip_entry &e) { e.data = "\xff\xff\xff\xff"; e.comp_size = 4; }),
         {"-t"}, "corvanel: a.zip: error reading file a.txt (index 0): Zlib error: data error\n", 1},
        {"bzip2, not a bzip2 stream",
         changed(stored_entry("a.txt", text), [](zip_entry &e) { e.method = 12; }), {"-t"},
         "corvanel: a.zip: error reading file a.txt (index 0): Compressed data invalid\n", 1},
    });
}

// Comparisons that libzip never lets an archive reach (a computed CRC
// other than 0 that differs from the record; a CRC not recorded), made by
// calling the program's test on a sound entry with other recorded values.
TEST_F(entry_test, verify_entry_compares_what_it_is_given) {
    const std::string content = "hello\n"; // crc 363a3020
    write_archive(path("a.zip"), archive_of({stored_entry("a.txt", content)}));
    int code = 0;
    zip_t *za = zip_open(path("a.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(za, nullptr) << code;
    struct given {
        const char *label;
        zip_uint64_t size;
        zip_uint32_t crc;
        bool crc_recorded;
        int32_t verbose;
        bool passed;
        std::string err;
    };
    const given cases[] = {
        {"as recorded", 6, 0x363a3020, true, 0, true, ""},
        {"as recorded, verbose", 6, 0x363a3020, true, 1, true, "File: a.txt tested OK!\n"},
        {"crc off by one bit", 6, 0x363a3021, true, 1, false,
         "corvanel: a.zip: file a.txt (index 0): unexpected crc 363a3020 (should be 363a3021)\n"},
        {"crc with leading zeros", 6, 0x0000abcd, true, 0, false,
         "corvanel: a.zip: file a.txt (index 0): unexpected crc 363a3020 (should be abcd)\n"},
        {"length and crc both wrong", 7, 0x0000abcd, true, 1, false,
         "corvanel: a.zip: file a.txt (index 0): unexpected length 6 (should be 7)\n"},
        {"crc not recorded: not compared", 6, 0, false, 1, true, "File: a.txt tested OK!\n"},
        {"crc not recorded: the length still is", 5, 0, false, 1, false,
         "corvanel: a.zip: file a.txt (index 0): unexpected length 6 (should be 5)\n"},
        {"length above 2^63", 0xfffffffffffffff0, 0x363a3020, true, 0, false,
         "corvanel: a.zip: file a.txt (index 0): unexpected length 6 (should be 18446744073709551600)\n"},
    };
    for (const given &c : cases) {
        SCOPED_TRACE(c.label);
        options opts{};
        opts.program_name = "corvanel";
        opts.test = 1;
        opts.verbose = c.verbose;
        testing::internal::CaptureStderr();
        bool passed = verify_entry(za, 0, "a.zip", "a.txt", c.size, c.crc, c.crc_recorded, opts);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(passed, c.passed);
    }
    zip_discard(za);
}

// Every encryption libzip reads, stored and compressed.
std::vector<libzip_entry> encrypted_entries(const std::string &password) {
    const std::string content = "an encrypted text of more than twenty bytes\n";
    std::vector<libzip_entry> entries;
    const struct {
        const char *name;
        uint16_t method;
    } methods[] = {{"trad", ZIP_EM_TRAD_PKWARE}, {"aes128", ZIP_EM_AES_128},
                   {"aes192", ZIP_EM_AES_192}, {"aes256", ZIP_EM_AES_256}};
    for (const auto &m : methods) {
        for (int32_t compression : {ZIP_CM_STORE, ZIP_CM_DEFLATE}) {
            libzip_entry e;
            e.name = std::string(m.name) + (compression == ZIP_CM_STORE ? ".stored" : ".deflated");
            e.content = content;
            e.compression = compression;
            e.encryption = m.method;
            e.password = password;
            entries.push_back(e);
        }
    }
    return entries;
}

bool opens_with(const std::string &archive, zip_uint64_t index, const char *password) {
    int code = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!za)
        return false;
    zip_file_t *f = zip_fopen_index_encrypted(za, index, 0, password);
    if (f)
        zip_fclose(f);
    zip_discard(za);
    return f != nullptr;
}

TEST_F(entry_test, encrypted_entries_need_their_password) {
    libzip_write(path("enc.zip"), encrypted_entries("s3cret"));
    const std::vector<libzip_entry> entries = encrypted_entries("");
    std::string passed, none;
    for (size_t i = 0; i < entries.size(); i++) {
        passed += "File: " + entries[i].name + " tested OK!\n";
        none += "corvanel: enc.zip: cannot open file " + entries[i].name + " (index " +
                std::to_string(i) + "): No password provided\n";
    }
    check_runs(tmp.root, {
        {"good password, -t", {"-t", "-p", "enc.zip", "s3cret"}, "", 0},
        {"good password, -tv", {"-tvp", "enc.zip", "s3cret"}, passed, 0},
        {"no password", {"-t", "enc.zip"}, none, 1},
        {"empty password", {"-tv", "-p", "enc.zip", ""}, none, 1},
    });

    // libzip writes traditional encryption with a check byte from the time
    // of writing; here the check byte is fixed and the wrong password is
    // rejected by it. AES keeps a 2-byte check behind a random salt: write
    // again in the rare case that it lets the wrong password through.
    zip_archive trad = archive_of({stored_entry("trad.stored", text), deflated_entry("trad.deflated", text)});
    for (zip_entry &e : trad.entries)
        encrypt_pkware(e, "s3cret");
    write_archive(path("trad.zip"), trad);
    std::vector<libzip_entry> aes = encrypted_entries("s3cret");
    aes.erase(aes.begin(), aes.begin() + 2);
    auto wrong_opens = [&] {
        for (zip_uint64_t i = 0; i < aes.size(); i++)
            if (opens_with(path("aes.zip"), i, "wrong"))
                return true;
        return false;
    };
    do
        libzip_write(path("aes.zip"), aes);
    while (wrong_opens());
    std::string aes_wrong;
    for (size_t i = 0; i < aes.size(); i++)
        aes_wrong += "corvanel: aes.zip: cannot open file " + aes[i].name + " (index " +
                     std::to_string(i) + "): Wrong password provided\n";
    check_runs(tmp.root, {
        {"traditional, own writer, good password", {"-tvp", "trad.zip", "s3cret"},
         "File: trad.stored tested OK!\nFile: trad.deflated tested OK!\n", 0},
        {"traditional, own writer, wrong password", {"-tp", "trad.zip", "wrong"},
         "corvanel: trad.zip: cannot open file trad.stored (index 0): Wrong password provided\n"
         "corvanel: trad.zip: cannot open file trad.deflated (index 1): Wrong password provided\n",
         1},
        {"traditional, own writer, no password", {"-t", "trad.zip"},
         "corvanel: trad.zip: cannot open file trad.stored (index 0): No password provided\n"
         "corvanel: trad.zip: cannot open file trad.deflated (index 1): No password provided\n",
         1},
        {"AES, wrong password", {"-tvp", "aes.zip", "wrong"}, aes_wrong, 1},
    });
}

// Traditional encryption checks a password by one byte: about one wrong
// password in 256 gets past it, and the data then decrypts to garbage that
// libzip rejects at the read. The fixture's encryption header is fixed, so
// these passwords get past it every time.
TEST_F(entry_test, wrong_password_past_the_check_byte_fails_at_the_read) {
    zip_entry stored = stored_entry("secret.txt", "the secret text\n");
    encrypt_pkware(stored, "secret");
    write_archive(path("stored.zip"), archive_of({stored}));
    zip_entry deflated = deflated_entry("secret.txt", "the secret text, the secret text\n");
    encrypt_pkware(deflated, "secret");
    write_archive(path("deflated.zip"), archive_of({deflated}));
    ASSERT_TRUE(opens_with(path("stored.zip"), 0, "guess57"));
    ASSERT_TRUE(opens_with(path("deflated.zip"), 0, "guess138"));
    check_runs(tmp.root, {
        {"stored", {"-tvp", "stored.zip", "guess57"},
         "corvanel: stored.zip: error reading file secret.txt (index 0): CRC error\n", 1},
        {"deflated", {"-tvp", "deflated.zip", "guess138"},
         "corvanel: deflated.zip: error reading file secret.txt (index 0): Zlib error: data error\n", 1},
        {"stored, the password", {"-tvp", "stored.zip", "secret"}, "File: secret.txt tested OK!\n", 0},
    });
}

// libzip 1.7.3 writes WinZip AES version 2, and for data under 20 bytes
// records the CRC as 0 and leaves ZIP_STAT_CRC out of what it reads back:
// the program must not hold the real CRC against that 0.
TEST_F(entry_test, aes_version_2_entry_without_crc_passes) {
    libzip_write(path("short.zip"),
                 {{"short.txt", "nineteen bytes here", ZIP_CM_DEFLATE, 0, ZIP_EM_AES_192, "pw"},
                  {"tiny.txt", "x", ZIP_CM_STORE, 0, ZIP_EM_AES_128, "pw"}});
    int code = 0;
    zip_t *za = zip_open(path("short.zip").c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr);
    for (zip_uint64_t i = 0; i < 2; i++) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        EXPECT_EQ(st.crc, 0u) << st.name;
        EXPECT_EQ(st.valid & ZIP_STAT_CRC, 0u) << st.name;
    }
    zip_discard(za);

    // From 20 bytes on libzip records the real CRC and checks it: a CRC
    // rewritten to 0 in both headers is caught at the read.
    libzip_write(path("long.zip"),
                 {{"long.txt", "twenty bytes or more, here", ZIP_CM_STORE, 0, ZIP_EM_AES_128, "pw"}});
    std::string bytes = read_file(path("long.zip"));
    size_t central = bytes.find("PK\1\2");
    ASSERT_NE(central, std::string::npos);
    size_t local = uint8_t(bytes[central + 42]) | uint8_t(bytes[central + 43]) << 8;
    ASSERT_EQ(bytes.compare(local, 4, "PK\3\4"), 0);
    bytes.replace(central + 16, 4, 4, '\0');
    bytes.replace(local + 14, 4, 4, '\0');
    write_file(path("long0.zip"), bytes);

    check_runs(tmp.root, {
        {"under 20 bytes, -t", {"-tp", "short.zip", "pw"}, "", 0},
        {"under 20 bytes, -tv", {"-tvp", "short.zip", "pw"},
         "File: short.txt tested OK!\nFile: tiny.txt tested OK!\n", 0},
        {"20 bytes, crc as written", {"-tvp", "long.zip", "pw"}, "File: long.txt tested OK!\n", 0},
        {"20 bytes, crc rewritten to 0", {"-tvp", "long0.zip", "pw"},
         "corvanel: long0.zip: error reading file long.txt (index 0): CRC error\n", 1},
    });
}

// libzip 1.7.3 reads names with ZIP_FL_ENC_GUESS: a name with a byte
// 0x01-0x1F other than TAB, LF and CR, or not valid UTF-8, is taken for
// CP437 and handed over converted to UTF-8. So only those three and DEL
// reach the program, which writes them as \xHH.
TEST_F(entry_test, entry_names_in_the_lines) {
    struct name_case {
        const char *label;
        std::string raw;
        std::string shown;
    };
    const name_case names[] = {
        {"tab", "tab\there", "tab\\x09here"},
        {"line feed", "line\nfeed", "line\\x0afeed"},
        {"carriage return", "carriage\rreturn", "carriage\\x0dreturn"},
        {"delete", "del\x7f", "del\\x7f"},
        {"escape sequence", "\x7f\t[31mred", "\\x7f\\x09[31mred"},
        {"0x01, read as CP437", "a\x01z", "a\xe2\x98\xbaz"},
        {"escape, read as CP437", "\x1b[31mred", "\xe2\x86\x90[31mred"},
        {"spaces and brackets", "with spaces [and brackets] (1).txt", "with spaces [and brackets] (1).txt"},
        {"percent signs", "100%s done %d%n%%.txt", "100%s done %d%n%%.txt"},
        {"backslash", "back\\x41slash", "back\\x41slash"},
        {"UTF-8", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt"},
    };
    for (const name_case &n : names) {
        SCOPED_TRACE(n.label);
        zip_entry locked = stored_entry(n.raw, text);
        encrypt_pkware(locked, "pw");
        check_entries(tmp.root, {
            {"passed", stored_entry(n.raw, text), {"-tv"}, "File: " + n.shown + " tested OK!\n", 0},
            {"cannot open", locked, {"-t"},
             "corvanel: a.zip: cannot open file " + n.shown + " (index 0): No password provided\n", 1},
            {"error reading", changed(stored_entry(n.raw, text), [](zip_entry &e) { e.crc ^= 1; }),
             {"-t"}, "corvanel: a.zip: error reading file " + n.shown + " (index 0): CRC error\n", 1},
            {"length", changed(stored_entry(n.raw, ""), [](zip_entry &e) { e.size = 1; }), {"-t"},
             "corvanel: a.zip: file " + n.shown + " (index 0): unexpected length 0 (should be 1)\n", 1},
            {"crc", changed(stored_entry(n.raw, ""), [](zip_entry &e) { e.crc = 1; }), {"-t"},
             "corvanel: a.zip: file " + n.shown + " (index 0): unexpected crc 0 (should be 1)\n", 1},
        });
    }
}

// A failed entry neither stops the walk nor hides the entry's listing line,
// which comes after its test line.
TEST_F(entry_test, walk_goes_on_after_a_failed_entry) {
    zip_entry locked = stored_entry("locked.txt", "hello\n");
    encrypt_pkware(locked, "pw");
    write_archive(path("a.zip"),
                  archive_of({changed(stored_entry("short.txt", ""), [](zip_entry &e) { e.size = 7; }),
                              stored_entry("good1.txt", "hello\n"), locked,
                              changed(stored_entry("damaged.txt", "hello\n"), [](zip_entry &e) { e.data[0] = 'j'; }),
                              deflated_entry("good2.txt", text)}));
    const std::string short_line = "corvanel: a.zip: file short.txt (index 0): unexpected length 0 (should be 7)\n";
    const std::string locked_line = "corvanel: a.zip: cannot open file locked.txt (index 2): No password provided\n";
    const std::string damaged_line = "corvanel: a.zip: error reading file damaged.txt (index 3): CRC error\n";
    const std::string listed[] = {
        "File: [short.txt] Size [7] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
        "Compression Method: [store] Encryption Method: [No Encryption]\n",
        "File: [good1.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [909783072] "
        "Compression Method: [store] Encryption Method: [No Encryption]\n",
        "File: [locked.txt] Size [6] Compressed Size: [18] Compression Ratio: [300%] Crc: [909783072] "
        "Compression Method: [store] Encryption Method: [Traditional PKWare encryption]\n",
        "File: [damaged.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [909783072] "
        "Compression Method: [store] Encryption Method: [No Encryption]\n",
        "File: [good2.txt] Size [23] Compressed Size: [10] Compression Ratio: [43%] Crc: [2369606115] "
        "Compression Method: [deflate] Encryption Method: [No Encryption]\n",
    };
    check_runs(tmp.root, {
        {"-t", {"-t", "a.zip"}, short_line + locked_line + damaged_line, 1},
        {"-tv", {"-tv", "a.zip"},
         short_line + "File: good1.txt tested OK!\n" + locked_line + damaged_line + "File: good2.txt tested OK!\n", 1},
        {"-tvl", {"-tvl", "a.zip"},
         short_line + listed[0] + "File: good1.txt tested OK!\n" + listed[1] + locked_line + listed[2] +
             damaged_line + listed[3] + "File: good2.txt tested OK!\n" + listed[4],
         1},
        {"-tl", {"-tl", "a.zip"},
         short_line + listed[0] + listed[1] + locked_line + listed[2] + damaged_line + listed[3] + listed[4], 1},
        {"-l tests nothing", {"-l", "a.zip"}, listed[0] + listed[1] + listed[2] + listed[3] + listed[4], 0},
    });
}

// An entry whose method libzip has no back end for fails at the open.
// A libzip built with that back end reads it: then the case is skipped.
class unsupported_method : public corvanel_test, public testing::WithParamInterface<uint16_t> {};

TEST_P(unsupported_method, fails_at_the_open) {
    const uint16_t method = GetParam();
    if (zip_compression_method_supported(method, 0))
        GTEST_SKIP() << "this libzip reads method " << method;
    zip_entry e = changed(stored_entry("a.txt", text), [&](zip_entry &e) { e.method = method; });
    check_entries(tmp.root, {
        {"-t", e, {"-t"}, "corvanel: a.zip: cannot open file a.txt (index 0): Compression method not supported\n", 1},
        {"-tv", e, {"-tv"}, "corvanel: a.zip: cannot open file a.txt (index 0): Compression method not supported\n", 1},
    });
}

// lzma, xz, zstd, deflate64, PPMd.
INSTANTIATE_TEST_SUITE_P(entry_test, unsupported_method, testing::Values(14, 95, 93, 9, 98),
                         [](const testing::TestParamInfo<uint16_t> &info) {
                             return "method_" + std::to_string(info.param);
                         });

// Strong encryption (flag bit 6) libzip doesn't read; it asks for a
// password first.
TEST_F(entry_test, unsupported_encryption_fails_at_the_open) {
    write_archive(path("a.zip"),
                  archive_of({changed(stored_entry("a.txt", text), [](zip_entry &e) { e.flags = 0x0041; })}));
    run_options o;
    o.cwd = tmp.root;
    // libzip 1.7.3 leaks the entry's source when it refuses the method,
    // whatever the caller does: keep LeakSanitizer out of this one run.
    const char *asan = getenv("ASAN_OPTIONS");
    o.set_env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    run_result r = run_corvanel({"-tp", "a.zip", "pw"}, o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "corvanel: a.zip: cannot open file a.txt (index 0): Encryption method not supported\n");
    EXPECT_EQ(r.status, 1);
    check_runs(tmp.root, {{"without a password", {"-t", "a.zip"},
                           "corvanel: a.zip: cannot open file a.txt (index 0): No password provided\n", 1}});
}

// A raw deflate stream of count MiB of zeros, made without deflating them
// all: one MiB deflated and ended by a full flush is a run of whole blocks
// that refers to nothing before it, so copies of it in a row make a valid
// stream; an empty final block ends it.
std::string deflated_zeros_mib(uint64_t count) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string zeros(1 << 20, '\0'), out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int flushed = deflate(&z, Z_FULL_FLUSH);
    std::string mib = out.substr(0, out.size() - z.avail_out);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int finished = deflate(&z, Z_FINISH);
    std::string end = out.substr(0, out.size() - z.avail_out);
    deflateEnd(&z);
    if (flushed != Z_OK || z.avail_in != 0 || finished != Z_STREAM_END)
        throw std::runtime_error("deflate of zeros failed");
    std::string stream;
    stream.reserve(mib.size() * count + end.size());
    for (uint64_t i = 0; i < count; i++)
        stream += mib;
    return stream + end;
}

// An entry over 4 GiB is counted and compared in full: 4 GiB + 1 MiB of
// zeros, stored as a hole in a sparse file, and deflated (about 4 MiB).
// Each run reads all of it: some 10 to 20 seconds.
TEST_F(entry_test, SlowEntryOver4GiB) {
    const uint64_t size = (uint64_t(4) << 30) + (1 << 20);
    write_archive(path("stored.zip"), archive_of({zip64(stored_entry("zeros", "", size))}));
    zip_entry deflated;
    deflated.name = "zeros";
    deflated.method = 8;
    deflated.data = deflated_zeros_mib(size >> 20);
    deflated.comp_size = deflated.data.size();
    deflated.size = size + 1; // one more than the data, in both headers
    deflated.crc = crc32_of_zeros(size);
    write_archive(path("deflated.zip"), archive_of({zip64(deflated)}));
    check_runs(tmp.root, {
        {"stored", {"-tv", "stored.zip"}, "File: zeros tested OK!\n", 0},
        {"deflated, size one more than the data", {"-tv", "deflated.zip"},
         "corvanel: deflated.zip: file zeros (index 0): unexpected length 4296015872 (should be 4296015873)\n", 1},
    }, 600);
}

} // namespace
