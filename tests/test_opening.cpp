// Opening the archive, run black-box: the open-failure line and libzip's
// texts in it, the consistency check that only -t asks for, the empty
// archive, the password operand (and its removal from the process's
// argument vector), and the exit statuses of a whole run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "run.h"
#include "zip_writer.h"

namespace {

// The listing line for a stored entry a.txt that holds "hello\n". Tests that use it have to build
// exactly that entry, since the size of 6 and the CRC-32 come from those bytes.
const std::string hello_listed =
    "File: [a.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [909783072] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";

// One run of the program: the label is shown when a check fails, and err is the whole of standard
// error, so an empty string means that the run must be silent.
struct run_case {
    const char *label;
    std::vector<std::string> args;
    std::string err;
    int status;
};

// Runs each case in dir, where relative operands are looked up; standard
// output must stay empty.
void check_runs(const std::string &dir, const std::vector<run_case> &cases) {
    // The cases run in order against the same files, and a failed check does not stop the ones
    // after it.
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.label);
        run_options o;
        o.cwd = dir;
        run_result r = run_corvanel(c.args, o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The entry is stored, not compressed. The archive is returned by value, so a caller can damage
// entries[0] before writing it without touching any other archive.
zip_archive one_entry(const std::string &name, const std::string &content) {
    zip_archive a;
    a.entries = {stored_entry(name, content)};
    return a;
}

// Adds nothing to the shared fixture, and is there to group these tests under a name of their own.
class opening : public corvanel_test {};

TEST_F(opening, files_that_are_no_archive_give_the_open_failure_line) {
    write_file(path("empty.zip"), "");
    write_file(path("text.zip"), "This is a plain text file, not an archive.\n");
    // ASSERT stops the test here if the directory cannot be made, since the last case would then
    // report a missing file and not a directory.
    ASSERT_EQ(mkdir(path("dir.zip").c_str(), 0755), 0);
    // The message quotes the operand, and its ending is the text for the libzip error. The same
    // line is expected whatever switches are given, because opening fails before any of them has
    // an entry to work on.
    const std::string missing = "corvanel: cannot open zip archive 'missing.zip': No such file\n";
    const std::string empty = "corvanel: cannot open zip archive 'empty.zip': Not a zip archive\n";
    const std::string text = "corvanel: cannot open zip archive 'text.zip': Not a zip archive\n";
    // The password is the operand after the archive and does not follow -p directly, which is why
    // p can also end a bundle such as -tlvp. It must not turn up in the message.
    check_runs(tmp.root, {
        {"no such file", {"missing.zip"}, missing, 1},
        {"no such file, -t", {"-t", "missing.zip"}, missing, 1},
        {"no such file, -l", {"-l", "missing.zip"}, missing, 1},
        {"no such file, -v", {"-v", "missing.zip"}, missing, 1},
        {"no such file, -p", {"-p", "missing.zip", "pw"}, missing, 1},
        {"no such file, -tlv -p", {"-tlvp", "missing.zip", "pw"}, missing, 1},
        {"empty file", {"empty.zip"}, empty, 1},
        {"empty file, -t", {"-t", "empty.zip"}, empty, 1},
        {"empty file, -l -p", {"-l", "-p", "empty.zip", "pw"}, empty, 1},
        {"text file", {"text.zip"}, text, 1},
        {"text file, -tl", {"-tl", "text.zip"}, text, 1},
        // libzip 1.7.3 refuses what is not a regular file before reading it.
        {"a directory", {"-l", "dir.zip"},
         "corvanel: cannot open zip archive 'dir.zip': Operation not supported\n", 1},
    });
}

TEST_F(opening, archive_operand_is_printed_as_typed) {
    ASSERT_EQ(mkdir(path("sub dir").c_str(), 0755), 0);
    write_file(path("sub dir/not a zip.zip"), "text\n");
    zip_archive bad = one_entry("a.txt", "hello\n");
    // Flipping the lowest bit makes the recorded checksum wrong for the data. Both headers still
    // agree, so the archive opens under -t and the fault shows only when the entry is read.
    bad.entries[0].crc ^= 1;
    write_archive(path("sub dir/bad crc.zip"), bad);
    check_runs(tmp.root, {
        {"./ in front", {"./missing.zip"},
         "corvanel: cannot open zip archive './missing.zip': No such file\n", 1},
        {"a detour through ..", {"-t", "./sub dir/../missing.zip"},
         "corvanel: cannot open zip archive './sub dir/../missing.zip': No such file\n", 1},
        {"spaces", {"sub dir/not a zip.zip"},
         "corvanel: cannot open zip archive 'sub dir/not a zip.zip': Not a zip archive\n", 1},
        {"doubled slashes, in a test message", {"-t", ".//sub dir//bad crc.zip"},
         "corvanel: .//sub dir//bad crc.zip: error reading file a.txt (index 0): CRC error\n", 1},
    });
    // An absolute path stays absolute.
    const std::string absolute = path("sub dir/not a zip.zip");
    // No directory is given for this run, so the file has to be found through the operand alone.
    check_runs("", {{"absolute", {"-l", absolute},
                     "corvanel: cannot open zip archive '" + absolute + "': Not a zip archive\n", 1}});
}

// libzip compares each local header with its central record only under
// ZIP_CHECKCONS, which only -t asks for.
TEST_F(opening, local_header_that_disagrees_fails_only_under_t) {
    // A label and a change to make to one entry. The lambdas below capture nothing, which is what
    // lets them convert to a plain function pointer.
    struct fault {
        const char *label;
        void (*apply)(zip_entry &);
    };
    // Each fault overrides one field of the local header and leaves the central record as it was.
    // For example, the local size says 7 while the directory says 6. Since -l prints what the
    // directory says, one expected line serves all five.
    const fault faults[] = {
        {"another method", [](zip_entry &e) { e.local_method = 8; }},
        {"another name", [](zip_entry &e) { e.local_name = "b.txt"; }},
        {"another crc", [](zip_entry &e) { e.local_crc = e.crc ^ 0x100; }},
        {"another size", [](zip_entry &e) { e.local_size = 7; }},
        {"another time", [](zip_entry &e) { e.local_dos_time = 0x0100; }},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.label);
        // Built anew for each fault, so that the changes do not add up and each one is shown to be
        // enough by itself.
        zip_archive a = one_entry("a.txt", "hello\n");
        f.apply(a.entries[0]);
        // A sound entry after the altered one: under -t it is not listed either, because the
        // archive as a whole fails to open.
        a.entries.push_back(stored_entry("b.txt", "beta\n"));
        write_archive(path("mixed.zip"), a);
        const std::string inconsistent =
            "corvanel: cannot open zip archive 'mixed.zip': Zip archive inconsistent\n";
        // With -t there is one line and status 1, even when -l is given too. Without -t the same
        // file opens and gives status 0.
        check_runs(tmp.root, {
            {"-t", {"-t", "mixed.zip"}, inconsistent, 1},
            {"-t -l", {"-tl", "mixed.zip"}, inconsistent, 1},
            {"-t -l -v", {"-tlv", "mixed.zip"}, inconsistent, 1},
            {"-l", {"-l", "mixed.zip"},
             hello_listed +
                 "File: [b.txt] Size [5] Compressed Size: [5] Compression Ratio: [100%] "
                 "Crc: [3873679221] Compression Method: [store] Encryption Method: [No Encryption]\n",
             0},
            {"-l -v", {"-lv", "mixed.zip"},
             hello_listed +
                 "File: [b.txt] Size [5] Compressed Size: [5] Compression Ratio: [100%] "
                 "Crc: [3873679221] Compression Method: [store] Encryption Method: [No Encryption]\n",
             0},
            {"no switch", {"mixed.zip"}, "", 0},
        });
    }
}

TEST_F(opening, duplicate_names_fail_only_under_t) {
    zip_archive a;
    // The contents differ but have the same length, so the CRC-32 is the only field that tells the
    // two listing lines apart and shows that both entries were listed, in archive order.
    a.entries = {stored_entry("same.txt", "one\n"), stored_entry("same.txt", "two\n")};
    write_archive(path("dup.zip"), a);
    // This is libzip's text for a name that is already taken. Here it describes two entries inside
    // the archive and not a file on disk.
    const std::string exists = "corvanel: cannot open zip archive 'dup.zip': File already exists\n";
    const std::string both =
        "File: [same.txt] Size [4] Compressed Size: [4] Compression Ratio: [100%] Crc: [4162300063] "
        "Compression Method: [store] Encryption Method: [No Encryption]\n"
        "File: [same.txt] Size [4] Compressed Size: [4] Compression Ratio: [100%] Crc: [2518091892] "
        "Compression Method: [store] Encryption Method: [No Encryption]\n";
    check_runs(tmp.root, {
        {"-t", {"-t", "dup.zip"}, exists, 1},
        {"-t -l -v", {"-tlv", "dup.zip"}, exists, 1},
        {"-l", {"-l", "dup.zip"}, both, 0},
        {"-l -v", {"-l", "-v", "dup.zip"}, both, 0},
        {"no switch", {"dup.zip"}, "", 0},
    });
}

TEST_F(opening, archive_of_the_end_record_alone_is_silent) {
    write_archive(path("empty.zip"), zip_archive{});
    // An end record without a comment is 22 bytes long. ASSERT makes sure that the file really
    // holds nothing else before the runs below are judged by it.
    ASSERT_EQ(read_file(path("empty.zip")).size(), 22u);
    // With no entries there is nothing to list, test or report, not even under -v, and an archive
    // with nothing in it counts as sound.
    check_runs(tmp.root, {
        {"no switch", {"empty.zip"}, "", 0},
        {"-t", {"-t", "empty.zip"}, "", 0},
        {"-l", {"-l", "empty.zip"}, "", 0},
        {"-v", {"-v", "empty.zip"}, "", 0},
        {"-p", {"-p", "empty.zip", "pw"}, "", 0},
        {"-p, empty password", {"-p", "empty.zip", ""}, "", 0},
        {"-tlv -p", {"-tlvp", "empty.zip", "pw"}, "", 0},
    });
}

TEST_F(opening, password_leaves_unencrypted_entries_alone) {
    write_archive(path("a.zip"), one_entry("a.txt", "hello\n"));
    // The test line comes before the listing line, as for any entry under -t -l -v.
    const std::string both = "File: a.txt tested OK!\n" + hello_listed;
    check_runs(tmp.root, {
        {"without -p", {"-tlv", "a.zip"}, both, 0},
        {"with -p", {"-tlv", "-p", "a.zip", "secret"}, both, 0},
        {"with -p and an empty password", {"-tlv", "-p", "a.zip", ""}, both, 0},
        {"-l without -p", {"-l", "a.zip"}, hello_listed, 0},
        {"-l with -p", {"-l", "-p", "a.zip", "secret"}, hello_listed, 0},
    });
}

// An empty password operand sets no password at all: libzip 1.7.3 would
// take "" as one and answer "Wrong password provided" (or, for AES,
// "Invalid argument") instead.
TEST_F(opening, empty_password_is_no_password) {
    // The three runs on this archive differ only in the password, and the empty one must end
    // exactly like the run without -p.
    zip_archive pk = one_entry("s.txt", "secret text\n");
    encrypt_pkware(pk.entries[0], "secret");
    write_archive(path("pk.zip"), pk);
    const std::string pk_none = "corvanel: pk.zip: cannot open file s.txt (index 0): No password provided\n";
    // Not const, because the AES cases are added only where libzip can make such an archive.
    std::vector<run_case> cases = {
        {"traditional, no -p", {"-t", "pk.zip"}, pk_none, 1},
        {"traditional, empty password", {"-t", "-p", "pk.zip", ""}, pk_none, 1},
        {"traditional, the password", {"-tv", "-p", "pk.zip", "secret"}, "File: s.txt tested OK!\n", 0},
    };
    // The second argument asks about encrypting, not just decrypting, because the test has to
    // write the archive itself. Where AES is not built in, the traditional cases still run.
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1)) {
        libzip_entry e{"s.txt", "secret text\n"};
        e.encryption = ZIP_EM_AES_256;
        e.password = "secret";
        libzip_write(path("aes.zip"), {e});
        // The same wording as for traditional encryption, with only the archive name changed.
        const std::string aes_none =
            "corvanel: aes.zip: cannot open file s.txt (index 0): No password provided\n";
        cases.push_back({"AES, no -p", {"-t", "aes.zip"}, aes_none, 1});
        cases.push_back({"AES, empty password", {"-t", "-p", "aes.zip", ""}, aes_none, 1});
        cases.push_back({"AES, the password", {"-tv", "-p", "aes.zip", "secret"},
                         "File: s.txt tested OK!\n", 0});
    }
    check_runs(tmp.root, cases);
}

// The exit status of a whole run: 0 sound, 1 not opened or a failed test,
// 2 bad usage.
TEST_F(opening, exit_status_tells_a_bad_archive_from_a_good_one) {
    // Four files cover the outcomes: sound, without entries, opening but failing its test, and not
    // an archive. Only the status is compared in this test.
    write_archive(path("a.zip"), one_entry("a.txt", "hello\n"));
    write_archive(path("empty.zip"), zip_archive{});
    zip_archive bad = one_entry("a.txt", "hello\n");
    bad.entries[0].crc ^= 1;
    write_archive(path("bad.zip"), bad);
    write_file(path("text.zip"), "text\n");
    struct status_case {
        const char *label;
        std::vector<std::string> args;
        int status;
    };
    // bad.zip gives 1 with -t but 0 with -l alone, because listing does not read the data and so
    // cannot notice the wrong checksum.
    const status_case cases[] = {
        {"sound, -t", {"-t", "a.zip"}, 0},
        {"sound, -tlv", {"-tlv", "a.zip"}, 0},
        {"sound, no switch", {"a.zip"}, 0},
        {"help", {"-h"}, 0},
        {"version", {"-V"}, 0},
        {"empty archive", {"-t", "empty.zip"}, 0},
        {"no such file", {"missing.zip"}, 1},
        {"not an archive", {"-l", "text.zip"}, 1},
        {"failed test", {"-t", "bad.zip"}, 1},
        {"failed test, listed too", {"-tl", "bad.zip"}, 1},
        {"failed test not run", {"-l", "bad.zip"}, 0},
        {"bad letter", {"-x", "a.zip"}, 2},
        {"no operand", {}, 2},
        {"too many operands", {"a.zip", "a.zip"}, 2},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.label);
        run_options o;
        o.cwd = tmp.root;
        EXPECT_EQ(run_corvanel(c.args, o).status, c.status);
    }
}

// Returns the arguments as the kernel shows them, each ended by a zero byte. A read that throws
// gives an empty string, which the waiting loop takes as a reason to try again.
std::string proc_cmdline(pid_t pid) {
    try {
        return read_file("/proc/" + std::to_string(pid) + "/cmdline");
    } catch (const std::exception &) {
        return "";
    }
}

// The child blocks writing its listing to a pipe nobody reads yet, long
// after it has opened the archive, so its argument vector can be read
// while it still runs.
TEST_F(opening, password_is_gone_from_the_argument_vector) {
    zip_archive a;
    // 3000 lines of well over 100 bytes each come to more than 300,000 bytes, far beyond the 65536
    // that a Linux pipe holds by default. With fewer entries the child could finish before its
    // arguments were looked at.
    for (int i = 0; i < 3000; ++i)
        a.entries.push_back(stored_entry("entry-" + std::to_string(i) + ".txt", "x"));
    write_archive(path("many.zip"), a);
    const std::string archive = path("many.zip");
    const std::string password = "hunter2-s3cr3t";

    spawned_corvanel child = start_corvanel({"-l", "-p", archive, password});
    // The length, 15, is given because the text contains zero bytes: 9 for the program name and 3
    // for each switch, terminators included. Without it the string would stop after the name.
    const std::string with_password =
        std::string("corvanel\0-l\0-p\0", 15) + archive + '\0' + password + '\0';
    // The password is overwritten in place, so the vector keeps its length: as many zero bytes as
    // the password had characters, then its terminator.
    const std::string zeroed = std::string("corvanel\0-l\0-p\0", 15) + archive + '\0' +
                               std::string(password.size(), '\0') + '\0';

    // Until the program has opened the archive the password may still show.
    std::string seen;
    // A steady clock does not jump when the system time is set. The limit keeps the test from
    // hanging if the password is never cleared.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The vector is read again on each pass, and the loop ends as soon as the cleared form is
    // seen.
    while ((seen = proc_cmdline(child.pid)) != zeroed && std::chrono::steady_clock::now() < give_up) {
        // A text without the archive path is no reason to stop, since the child may not yet be
        // running the program. One that has the path but matches neither form, such as a
        // half-cleared password, ends the wait at once.
        if (!seen.empty() && seen != with_password && seen.find(archive) != std::string::npos)
            break; // neither before nor after: report it below
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, zeroed) << "the argument vector while the program runs";
    EXPECT_EQ(seen.find(password), std::string::npos);
    // It is still there to be looked at: blocked on its full standard error.
    EXPECT_EQ(kill(child.pid, 0), 0);

    // The output is collected only now, after the checks above. Reading it earlier would empty the
    // pipe and let the child run to its end.
    run_result r = finish_corvanel(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // More output than the pipe holds confirms that the child could not have written it all before
    // reading began.
    EXPECT_GT(r.err.size(), size_t(65536));
    EXPECT_EQ(r.err.find(password), std::string::npos);
    EXPECT_EQ(r.err.substr(0, 24), "File: [entry-0.txt] Size");
    // One line for each of the 3000 entries shows that the pause lost nothing from the listing.
    size_t lines = 0;
    for (char ch : r.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 3000u);
}

} // namespace
