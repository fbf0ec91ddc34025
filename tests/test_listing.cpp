// The listing line under -l, run as a user would, on archives made here:
// what each field prints for the entries that matter, entry names, the
// order of lines under -t -l, and -v leaving the listing alone.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "run.h"
#include "zip_writer.h"

namespace {

using archive_maker = std::function<void(const std::string &path)>;

// The returned maker owns a copy of the entries, so it can sit in a static table and run long
// after the argument is gone. It sets nothing in the archive but the entries. Nothing is written
// until the maker is called with a path.
archive_maker crafted(const std::vector<zip_entry> &entries)
{
    return [entries](const std::string &path) {
        zip_archive a;
        a.entries = entries;
        write_archive(path, a);
    };
}

// The counterpart of crafted for archives that libzip itself has to write, used here for real AES
// data. The expected sizes there add up as deflate output, salt, 2-byte check value and 10-byte
// MAC: 63 + 8 + 2 + 10 = 83 for AES-128, then 87 and 91 as the salt grows to 12 and 16.
archive_maker through_libzip(const std::vector<libzip_entry> &entries)
{
    return [entries](const std::string &path) { libzip_write(path, entries); };
}

// An entry whose directory record claims this method and these flags; -l
// alone never reads the data, so plain bytes will do.
zip_entry recorded(const std::string &name, uint16_t method, uint16_t flags = 0)
{
    // Size, compressed size and CRC-32 stay those of the three bytes "abc". That is why the lines
    // for these entries show 3, 3, 100% and 891568578 whatever method or flags are claimed.
    zip_entry e = stored_entry(name, "abc");
    // The method is a full 16-bit number. 264 is 0x108, whose low byte is 8, so a program that
    // kept only one byte would print deflate where the case expects the unknown text.
    e.method = method;
    // Bit 0 alone (0x0001) must list as traditional encryption, and bits 0 and 6 together (0x0041)
    // as an unknown method. Bit 6 without bit 0 (0x0040) must list as no encryption, since bit 0
    // is what marks an entry as encrypted.
    e.flags = flags;
    return e;
}

// Sizes in the ZIP64 field only. Without ZIP_CHECKCONS (that is, without
// -t) libzip opens an archive whose recorded sizes run past its end, so no
// hole is needed.
zip_entry huge(const std::string &name, uint16_t method, uint64_t size, uint64_t comp_size,
               uint32_t crc)
{
    // No data is attached, so the sizes are claims only and the archive on disk stays small. Such
    // an entry suits a listing but not a test run.
    zip_entry e;
    e.name = name;
    e.method = method;
    // The sizes are chosen for the ratio. 4294967297 of 12884901888 is 33%, and 1 of 1099511627776
    // rounds to 0%. 4294967296 of 1 would be 429496729600%, but the line is expected to stop at
    // 4294967295, the largest 32-bit value.
    e.size = size;
    e.comp_size = comp_size;
    e.crc = crc;
    e.zip64 = true;
    // 45 stands for version 4.5 of the format, the one that brought in ZIP64.
    e.version_needed = 45;
    return e;
}

// With no data, each line in the names case differs in the name alone. Control bytes and DEL are
// expected as a backslash, x and two lower-case hex digits, so TAB becomes \x09, while brackets,
// percent signs and a backslash in the name stay as they are. A name taken as CP437 arrives
// converted: byte 0x80 prints as the UTF-8 pair C3 87.
zip_entry empty_named(const std::string &name, uint16_t flags = 0)
{
    zip_entry e = stored_entry(name, "");
    // 0x0800 is the bit that declares the name to be UTF-8. It goes into the local header as well
    // as the directory record, so that the two agree.
    e.flags = flags;
    e.local_flags = flags;
    return e;
}

// A WinZip AES entry as the directory has it: method 99 and the 0x9901
// field naming version, key strength (3: 256 bits) and the real method.
zip_entry winzip_aes(const std::string &name, char version, uint32_t crc)
{
    // The three bytes are not really encrypted, and there is no salt or MAC around them. The entry
    // can therefore be listed, with a compressed size of 3, but not read.
    zip_entry e = stored_entry(name, "abc");
    e.method = 99;
    // Bit 0 marks the entry as encrypted. The extra field then says how.
    e.flags = 0x0001;
    // This replaces the CRC that stored_entry worked out, so the expected line shows the recorded
    // number: 0x12345678 is 305419896 in decimal. The same value is tried with versions 1 and 2,
    // and a zero with version 2, because all of them have to be printed as they stand.
    e.crc = crc;
    e.version_needed = 51;
    // Seven bytes, numbers low byte first: the version in two, the letters AE, the strength in one
    // and the real method, 8, in two. The braces matter, because a string built from a plain
    // literal would end at the first zero byte. Method 8 is why these entries are expected to list
    // as deflate.
    std::string field = {version, '\0', 'A', 'E', '\x03', '\x08', '\0'};
    e.central_extra.push_back({0x9901, field, std::nullopt});
    e.local_extra.push_back({0x9901, field, std::nullopt});
    return e;
}

// Each line is 44 bytes with its newline, and 50 of them make 2200. The expected listings depend
// on this exact text through the size, the CRC-32 and the compressed sizes (63 bytes for deflate,
// 131 for bzip2), so a change here means new numbers in all of them.
std::string compressible_text()
{
    std::string s;
    for (int i = 0; i < 50; i++)
        s += "the quick brown fox jumps over the lazy dog\n";
    return s; // 2200 bytes, CRC-32 1680387176
}

// One archive and the exact text expected for it. The maker is called with the path to write to,
// and the text is compared as a whole, so an extra line or a missing newline fails the case.
struct listing_case {
    const char *what;
    archive_maker make;
    std::string err; // all of standard error under -l
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. An archive with several entries expects its lines in the order in which the entries were
// given.
const std::vector<listing_case> &listing_cases()
{
    // The expected ratio is compressed size over size in percent, rounded to the nearest whole
    // number: 83 of 2200 is 3.77 and prints as 4%, and 91 of 2200 is 4.14 and prints as 4% too. A
    // size of 0 gives 0% and not a division by zero, even when the compressed size is 2.
    static const std::vector<listing_case> cases = {
        {"stored empty file",
         crafted({stored_entry("empty.txt", "")}),
         "File: [empty.txt] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"},

        {"empty file deflated to two bytes: size 0 means ratio 0",
         crafted({deflated_entry("empty.deflate", "")}),
         "File: [empty.deflate] Size [0] Compressed Size: [2] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [deflate] Encryption Method: [No Encryption]\n"},

        {"directory",
         crafted({directory_entry("dir/")}),
         "File: [dir/] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"},

        {"stored entry",
         crafted({stored_entry("stored.txt", "hello, corvanel\n")}),
         "File: [stored.txt] Size [16] Compressed Size: [16] Compression Ratio: [100%] "
         "Crc: [2930706678] Compression Method: [store] Encryption Method: [No Encryption]\n"},

        {"entry that grew (deflate's stored block: 5 bytes over 20)",
         [](const std::string &path) {
             // deflated_entry supplies the name, the method, and the size and CRC-32 of the plain
             // text. These stay right below, because only the compressed form of the same 20 bytes
             // is exchanged.
             zip_entry e = deflated_entry("grown", "abcdefghijklmnopqrst");
             // A stored block puts one byte of block header and two 2-byte lengths in front of the
             // text, so 20 bytes become 25 and the ratio is 125%. It shows that the percentage is
             // not capped at 100.
             e.data = raw_deflate("abcdefghijklmnopqrst", 0);
             // The recorded compressed size still belongs to the data that was just replaced, so
             // it has to be set again after the exchange.
             e.comp_size = e.data.size();
             // The maker is built and called at once, which lets a case that has to alter an entry
             // first still end in the same writer.
             crafted({e})(path);
         },
         "File: [grown] Size [20] Compressed Size: [25] Compression Ratio: [125%] "
         "Crc: [442067685] Compression Method: [deflate] Encryption Method: [No Encryption]\n"},

        {"traditional encryption counts its 12-byte header",
         [](const std::string &path) {
             // A size of 100 makes the ratio equal to the compressed size, so the 12 added bytes
             // can be seen in both fields: 112 and 112%.
             zip_entry e = stored_entry("secret.txt", std::string(100, 'x'));
             // This has to come after the entry is complete, since it works on the data already
             // there. Size is still expected to be the 100 plain bytes, and only the compressed
             // size grows.
             encrypt_pkware(e, "password");
             crafted({e})(path);
         },
         "File: [secret.txt] Size [100] Compressed Size: [112] Compression Ratio: [112%] "
         "Crc: [1577999759] Compression Method: [store] "
         "Encryption Method: [Traditional PKWare encryption]\n"},

        {"AES written by libzip: the real method, not 99",
         through_libzip({
             {"aes128", compressible_text(), ZIP_CM_DEFLATE, 0, ZIP_EM_AES_128, "password"},
             {"aes192", compressible_text(), ZIP_CM_DEFLATE, 0, ZIP_EM_AES_192, "password"},
             {"aes256", compressible_text(), ZIP_CM_DEFLATE, 0, ZIP_EM_AES_256, "password"},
         }),
         // 63 bytes of deflate, plus salt (8, 12, 16), check value and MAC.
         "File: [aes128] Size [2200] Compressed Size: [83] Compression Ratio: [4%] "
         "Crc: [1680387176] Compression Method: [deflate] "
         "Encryption Method: [Winzip AES-128 encryption]\n"
         "File: [aes192] Size [2200] Compressed Size: [87] Compression Ratio: [4%] "
         "Crc: [1680387176] Compression Method: [deflate] "
         "Encryption Method: [Winzip AES-192 encryption]\n"
         "File: [aes256] Size [2200] Compressed Size: [91] Compression Ratio: [4%] "
         "Crc: [1680387176] Compression Method: [deflate] "
         "Encryption Method: [Winzip AES-256 encryption]\n"},

        {"AES CRC printed as recorded, also where libzip calls it not valid",
         // libzip 1.7.3 drops ZIP_STAT_CRC for a version 2 entry under 20 bytes.
         crafted({winzip_aes("ae1", 1, 0x12345678), winzip_aes("ae2", 2, 0x12345678),
                  winzip_aes("ae2-zero", 2, 0)}),
         "File: [ae1] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [305419896] "
         "Compression Method: [deflate] Encryption Method: [Winzip AES-256 encryption]\n"
         "File: [ae2] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [305419896] "
         "Compression Method: [deflate] Encryption Method: [Winzip AES-256 encryption]\n"
         "File: [ae2-zero] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [0] "
         "Compression Method: [deflate] Encryption Method: [Winzip AES-256 encryption]\n"},

        {"methods named whether or not this libzip reads them",
         crafted({recorded("m9", 9), recorded("m98", 98), recorded("m12", 12),
                  recorded("m14", 14), recorded("m93", 93), recorded("m95", 95),
                  recorded("m264", 264)}),
         "File: [m9] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [Unknown compression method] Encryption Method: [No Encryption]\n"
         "File: [m98] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [Unknown compression method] Encryption Method: [No Encryption]\n"
         "File: [m12] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [bzip2] Encryption Method: [No Encryption]\n"
         "File: [m14] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [lzma] Encryption Method: [No Encryption]\n"
         "File: [m93] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [zstd] Encryption Method: [No Encryption]\n"
         "File: [m95] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [xz] Encryption Method: [No Encryption]\n"
         "File: [m264] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [Unknown compression method] Encryption Method: [No Encryption]\n"},

        {"encryption by general-purpose flags: bit 0, bits 0 and 6, bit 6",
         crafted({recorded("bit0", 8, 0x0001), recorded("bits0and6", 8, 0x0041),
                  recorded("bit6", 8, 0x0040)}),
         "File: [bit0] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [deflate] Encryption Method: [Traditional PKWare encryption]\n"
         "File: [bits0and6] Size [3] Compressed Size: [3] Compression Ratio: [100%] "
         "Crc: [891568578] Compression Method: [deflate] "
         "Encryption Method: [Unknown encryption method]\n"
         "File: [bit6] Size [3] Compressed Size: [3] Compression Ratio: [100%] Crc: [891568578] "
         "Compression Method: [deflate] Encryption Method: [No Encryption]\n"},

        {"CRC-32 of all ones, in decimal",
         [](const std::string &path) {
             zip_entry e = stored_entry("ones", "abc");
             // All 32 bits set is 4294967295 when printed as unsigned. Treated as a signed 32-bit
             // number it would come out as -1.
             e.crc = 0xFFFFFFFF;
             crafted({e})(path);
         },
         "File: [ones] Size [3] Compressed Size: [3] Compression Ratio: [100%] "
         "Crc: [4294967295] Compression Method: [store] Encryption Method: [No Encryption]\n"},

        {"sizes above 4 GiB print in full",
         crafted({huge("stored", 0, 4294967396, 4294967396, 0xFFFFFFFF),
                  huge("third", 8, 12884901888, 4294967297, 195948557),
                  huge("same-float", 8, 8589934593, 8589934592, 1),
                  huge("tiny", 8, 1099511627776, 1, 2),
                  huge("saturated", 8, 1, 4294967296, 3)}),
         "File: [stored] Size [4294967396] Compressed Size: [4294967396] "
         "Compression Ratio: [100%] Crc: [4294967295] Compression Method: [store] "
         "Encryption Method: [No Encryption]\n"
         "File: [third] Size [12884901888] Compressed Size: [4294967297] "
         "Compression Ratio: [33%] Crc: [195948557] Compression Method: [deflate] "
         "Encryption Method: [No Encryption]\n"
         "File: [same-float] Size [8589934593] Compressed Size: [8589934592] "
         "Compression Ratio: [100%] Crc: [1] Compression Method: [deflate] "
         "Encryption Method: [No Encryption]\n"
         "File: [tiny] Size [1099511627776] Compressed Size: [1] "
         "Compression Ratio: [0%] Crc: [2] Compression Method: [deflate] "
         "Encryption Method: [No Encryption]\n"
         "File: [saturated] Size [1] Compressed Size: [4294967296] "
         "Compression Ratio: [4294967295%] Crc: [3] Compression Method: [deflate] "
         "Encryption Method: [No Encryption]\n"},

        {"names printed as they stand, control bytes escaped",
         // libzip guesses the names' encoding: bytes 0x01-0x1F other than
         // TAB, LF and CR, and invalid UTF-8, make it take the name as CP437
         // and convert it, so \x01 and ESC reach the program as UTF-8 already.
         crafted({empty_named("a b  c"), empty_named("[x]]y["), empty_named("100%s%n%%"),
                  empty_named("back\\slash"), empty_named("caf\xc3\xa9 \xe2\x82\xac"),
                  empty_named("flagged\t\xc3\xbc", 0x0800), empty_named("tab\there"),
                  empty_named("lf\nhere"), empty_named("cr\rhere"), empty_named("del\x7fhere"),
                  empty_named("smile\x01"), empty_named("esc\x1b[31m"),
                  empty_named("cp437\x80")}),
         "File: [a b  c] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [[x]]y[] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [100%s%n%%] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [back\\slash] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [caf\xc3\xa9 \xe2\x82\xac] Size [0] Compressed Size: [0] "
         "Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [flagged\\x09\xc3\xbc] Size [0] Compressed Size: [0] Compression Ratio: [0%] "
         "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [tab\\x09here] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [lf\\x0ahere] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [cr\\x0dhere] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [del\\x7fhere] Size [0] Compressed Size: [0] Compression Ratio: [0%] Crc: [0] "
         "Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [smile\xe2\x98\xba] Size [0] Compressed Size: [0] Compression Ratio: [0%] "
         "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [esc\xe2\x86\x90[31m] Size [0] Compressed Size: [0] Compression Ratio: [0%] "
         "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n"
         "File: [cp437\xc3\x87] Size [0] Compressed Size: [0] Compression Ratio: [0%] "
         "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n"},
    };
    return cases;
}

// Runs the program inside the temporary directory. The tests write to path("a.zip") but pass the
// bare name a.zip, so messages that quote the operand do not depend on where that directory is.
class listing : public corvanel_test {
protected:
    run_result list(const std::vector<std::string> &args)
    {
        run_options o;
        o.cwd = tmp.root;
        return run_corvanel(args, o);
    }
};

TEST_F(listing, OneLinePerEntry)
{
    // Every case writes to the same a.zip, so a maker has to replace the archive left by the one
    // before. The checks are EXPECT and not ASSERT, so a case that fails does not keep the later
    // ones from running.
    for (const listing_case &c : listing_cases()) {
        SCOPED_TRACE(c.what);
        c.make(path("a.zip"));
        run_result r = list({"-l", "a.zip"});
        EXPECT_EQ(r.status, 0);
        // The listing belongs on standard error, and standard output has to stay empty.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Under -t each entry's test line comes first, then its listing line, and
// an entry that failed is listed all the same.
TEST_F(listing, TestLinesBeforeListingLines)
{
    // The TAB in the name checks that the error line escapes names in the same way as the listing
    // does: both must show bad\x09crc.
    zip_entry bad_crc = stored_entry("bad\tcrc", "hello, corvanel\n");
    // Only the checksum is wrong, so the entry reads to its full 16 bytes and then fails with a
    // CRC error. The local header has to carry the same wrong value, because under -t a
    // disagreement would already stop the archive from opening.
    bad_crc.crc = 0x12345678;
    zip_entry short_entry = stored_entry("short", ""); // nothing there, 5 bytes claimed
    // The compressed size stays 0, so reading ends at once and the message names length 0 against
    // 5. The listing shows the claimed size, 5, with a ratio of 0%.
    short_entry.size = 5;
    // The failing entries stand between two sound ones, so the lines for the last entry prove that
    // the walk goes on after a failure.
    crafted({stored_entry("first", "hello, corvanel\n"), bad_crc, short_entry,
             deflated_entry("last", "corvanel\n")})(path("walk.zip"));

    const std::string first =
        "File: [first] Size [16] Compressed Size: [16] Compression Ratio: [100%] "
        "Crc: [2930706678] Compression Method: [store] Encryption Method: [No Encryption]\n";
    // For each failing entry the error line comes directly before its listing line. Collecting the
    // errors and printing them together would break the comparison.
    const std::string bad =
        "corvanel: walk.zip: error reading file bad\\x09crc (index 1): CRC error\n"
        "File: [bad\\x09crc] Size [16] Compressed Size: [16] Compression Ratio: [100%] "
        "Crc: [305419896] Compression Method: [store] Encryption Method: [No Encryption]\n"
        "corvanel: walk.zip: file short (index 2): unexpected length 0 (should be 5)\n"
        "File: [short] Size [5] Compressed Size: [0] Compression Ratio: [0%] "
        "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n";
    // Deflate makes 11 bytes out of these 9, and 122.2% prints as 122%.
    const std::string last =
        "File: [last] Size [9] Compressed Size: [11] Compression Ratio: [122%] "
        "Crc: [881471157] Compression Method: [deflate] Encryption Method: [No Encryption]\n";

    // Without -v a sound entry gets no test line, so its listing line stands alone. With -v the
    // "tested OK!" line comes in front of it, while the text for the failing entries is the same
    // in both runs.
    struct {
        std::vector<std::string> args;
        std::string err;
    } runs[] = {
        {{"-t", "-l", "walk.zip"}, first + bad + last},
        {{"-tlv", "walk.zip"},
         "File: first tested OK!\n" + first + bad + "File: last tested OK!\n" + last},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.args[0]);
        run_result r = list(run.args);
        // Two sound entries do not make up for two failed ones: one failure is enough for status
        // 1, though all four entries were listed.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, run.err);
    }
}

// -v adds nothing to the listing, whatever the archive holds besides its
// entries (comments, extra fields); without -l nothing is listed.
TEST_F(listing, VerboseListsTheSame)
{
    // The comment is set on the entry and a second one on the archive below, so that -v has
    // something it might print. Neither text appears in the expected output.
    libzip_entry notes{"notes.txt", compressible_text(), ZIP_CM_DEFLATE};
    notes.comment = "an entry comment";
    // Needs a libzip that can write bzip2. Having both methods in one archive shows that each line
    // takes its method from its own entry.
    libzip_entry packed{"packed.bz2", compressible_text(), ZIP_CM_BZIP2};
    // The middle entry is given by its name alone. The trailing slash makes it a directory, listed
    // with sizes of 0 and the store method.
    libzip_write(path("v.zip"), {notes, {"sub/"}, packed}, "an archive comment");

    // The ratios are rounded: 63 of 2200 is 2.86 and prints as 3%, 131 of 2200 is 5.95 and prints
    // as 6%.
    const std::string listed =
        "File: [notes.txt] Size [2200] Compressed Size: [63] Compression Ratio: [3%] "
        "Crc: [1680387176] Compression Method: [deflate] Encryption Method: [No Encryption]\n"
        "File: [sub/] Size [0] Compressed Size: [0] Compression Ratio: [0%] "
        "Crc: [0] Compression Method: [store] Encryption Method: [No Encryption]\n"
        "File: [packed.bz2] Size [2200] Compressed Size: [131] Compression Ratio: [6%] "
        "Crc: [1680387176] Compression Method: [bzip2] Encryption Method: [No Encryption]\n";

    // The first four runs put the switches apart, bundled, and after the operand, and all must
    // give the same listing. The last three leave out -l and print nothing; -t is silent as well,
    // because every entry is sound and -v is not there to say so.
    struct {
        std::vector<std::string> args;
        std::string err;
    } runs[] = {
        {{"-l", "v.zip"}, listed},
        {{"-l", "-v", "v.zip"}, listed},
        {{"-vl", "v.zip"}, listed},
        {{"v.zip", "-v", "-l"}, listed},
        {{"-v", "v.zip"}, ""},
        {{"-t", "v.zip"}, ""},
        {{"v.zip"}, ""},
    };
    for (const auto &run : runs) {
        // The whole command line goes into the trace, because the first argument alone would not
        // tell the first two runs apart.
        std::string shown;
        for (const std::string &a : run.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        run_result r = list(run.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, run.err);
    }
}

} // namespace
