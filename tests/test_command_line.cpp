// The command line, run black-box: the help, version and usage texts, where
// each goes, the order in which -h, -V and bad letters act, the operand
// counts, and how getopt's reordering, "--", a lone "-" and POSIXLY_CORRECT
// decide which word is the archive and which the password.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "zip_writer.h"

namespace {

// The same bytes are expected whatever the program is called: the argv0 test below runs -V under a
// path name and still wants this text, while the help and usage texts repeat the name they were
// given.
const std::string version_text = "corvanel ( 0.01 )\n";

// Serves two expectations: part of the help text, on standard output with status 0, and the
// closing line of a usage error, on standard error with status 2.
std::string usage_line(const std::string &argv0) {
    return "usage: " + argv0 + " [-hlptVv] archive [password]\n";
}

std::string help_text(const std::string &argv0) {
    // The first line is a fixed word; only the usage line follows argv0. For "./bin/corvanel" the
    // text begins "corvanel", then "usage: ./bin/corvanel [-hlptVv] archive [password]".
    return "corvanel\n" + usage_line(argv0) +
           "\n"
           "  -h       display this help message\n"
           "  -l       list zip file\n"
           "  -p       password\n"
           "  -t       test zip file\n"
           "  -V       display version number\n"
           "  -v       be verbose\n"
           "\n";
}

// glibc 2.36's own words for a letter outside the option string, with
// POSIXLY_CORRECT set or not.
std::string invalid_option(const std::string &argv0, char letter) {
    // The letter is added as one character, so a word such as "--name", where getopt stops at the
    // second dash, gives "invalid option -- '-'".
    return argv0 + ": invalid option -- '" + letter + "'\n";
}

// What the fixtures give under the switches the cases use.
const std::string a_listed =
    "File: [a.txt] Size [6] Compressed Size: [6] Compression Ratio: [100%] Crc: [909783072] "
    "Compression Method: [store] Encryption Method: [No Encryption]\n";
// Expected on standard error, like the listing line: the tables put both in err and leave out
// empty.
const std::string a_tested = "File: a.txt tested OK!\n";
const std::string s_tested = "File: s.txt tested OK!\n";

// Rows fill this by position, so the order of the fields matters to every table. The last two have
// defaults, and a row may stop after status; one that sets argv0 must spell out posixly_correct as
// well.
struct cli_case {
    const char *label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    bool posixly_correct = false;
    // Handed to the run as its name. A row that changes it must build its expected texts from the
    // same string.
    std::string argv0 = "corvanel";
};

// Run in a directory that holds a.zip (one stored entry a.txt), enc.zip
// (s.txt, traditional encryption, password "secret") and -x.zip (a copy
// of a.zip with a name that looks like an option).
class command_line : public corvanel_test {
protected:
    void SetUp() override {
        zip_archive plain;
        // These 6 bytes have the CRC 0x363a3020, which is the 909783072 in a_listed. Other content
        // here would need new numbers there.
        plain.entries = {stored_entry("a.txt", "hello\n")};
        write_archive(path("a.zip"), plain);
        write_archive(path("-x.zip"), plain);

        zip_archive enc;
        enc.entries = {stored_entry("s.txt", "secret text\n")};
        // Works on the finished entry in place, so it comes after stored_entry has set the crc,
        // whose top byte becomes the check byte, and before the archive is written. The 12 bytes
        // of text grow to a comp_size of 24 with the encryption header. That header is fixed, so a
        // wrong password meets the same check on every run.
        encrypt_pkware(enc.entries[0], "secret");
        write_archive(path("enc.zip"), enc);
    }

    // Rows run in order in one directory, and nothing is rewritten between them. The EXPECT macros
    // let the later rows run after one has failed.
    void check(const std::vector<cli_case> &cases) {
        for (const cli_case &c : cases) {
            // The comparisons below are shared by all rows; the label tells which row a failure
            // belongs to.
            SCOPED_TRACE(c.label);
            run_options o;
            // Lets the rows name archives by bare words, so the messages hold 'missing.zip' and
            // not a path that changes from run to run.
            o.cwd = tmp.root;
            o.argv0 = c.argv0;
            if (c.posixly_correct)
                o.set_env = {{"POSIXLY_CORRECT", "1"}};
            run_result r = run_corvanel(c.args, o);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }
};

// Whichever of -h and -V getopt meets first decides the output, also within one word: -Vh prints
// the version, -hV the help. Later bad letters, surplus operands and missing archives then go
// unnoticed. The row "-p -h a.zip" also shows that -p takes no argument of its own, or it would
// swallow the -h.
TEST_F(command_line, help_and_version_end_the_run_where_getopt_meets_them) {
    const std::string help = help_text("corvanel");
    check({
        {"-h alone", {"-h"}, help, "", 0},
        {"-V alone", {"-V"}, version_text, "", 0},
        {"-V then -h", {"-V", "-h"}, version_text, "", 0},
        {"-h then -V", {"-h", "-V"}, help, "", 0},
        {"-Vh in one word", {"-Vh"}, version_text, "", 0},
        {"-hV in one word", {"-hV"}, help, "", 0},
        {"-h with an archive", {"-h", "a.zip"}, help, "", 0},
        {"-h with too many operands", {"-h", "a.zip", "b.zip", "c.zip"}, help, "", 0},
        {"-V with too many operands", {"-V", "a.zip", "b.zip", "c.zip"}, version_text, "", 0},
        {"-h after other switches", {"-t", "-l", "-v", "-h"}, help, "", 0},
        {"-V after other switches", {"-tlv", "-V"}, version_text, "", 0},
        {"-h after -p, no password", {"-p", "-h", "a.zip"}, help, "", 0},
        {"-V after the operands", {"a.zip", "-V"}, version_text, "", 0},
        {"-h then a bad letter", {"-h", "-x"}, help, "", 0},
        {"-V then a bad letter", {"-V", "-i", "a.zip"}, version_text, "", 0},
        {"-h on a missing archive", {"-h", "missing.zip"}, help, "", 0},
        {"-h under POSIXLY_CORRECT", {"-h"}, help, "", 0, true},
    });
}

TEST_F(command_line, program_name_is_argv0_unchanged) {
    // The list holds plain literals; the std::string loop variable converts each one, ready for
    // the helpers and for cli_case.
    for (const std::string argv0 : {"./bin/corvanel", "/opt/zip tools/corvanel-0.01"}) {
        SCOPED_TRACE(argv0);
        check({
            {"help", {"-h"}, help_text(argv0), "", 0, false, argv0},
            {"version", {"-V"}, version_text, "", 0, false, argv0},
            {"bad letter", {"-x", "a.zip"}, "", invalid_option(argv0, 'x') + usage_line(argv0), 2,
             false, argv0},
            {"no operand", {}, "", usage_line(argv0), 2, false, argv0},
            {"open failure", {"missing.zip"}, "",
             argv0 + ": cannot open zip archive 'missing.zip': No such file\n", 1, false, argv0},
        });
    }
}

// The first bad letter ends the run with status 2, before a later -h or -V acts and before
// operands are counted. In -tiv the t is accepted and the i reported; the v no longer matters.
TEST_F(command_line, bad_letters_give_the_diagnostic_then_the_usage_line) {
    const std::string usage = usage_line("corvanel");
    check({
        {"bad letter then -h", {"-x", "-h"}, "", invalid_option("corvanel", 'x') + usage, 2},
        {"bad letter then -V", {"-q", "-V", "a.zip"}, "", invalid_option("corvanel", 'q') + usage, 2},
        {"the letter i", {"-i", "a.zip"}, "", invalid_option("corvanel", 'i') + usage, 2},
        {"i among good letters", {"-tiv", "a.zip"}, "", invalid_option("corvanel", 'i') + usage, 2},
        {"bad letter after the operand", {"a.zip", "-x"}, "", invalid_option("corvanel", 'x') + usage,
         2},
        {"bad letter with too many operands", {"-x", "a", "b", "c"}, "",
         invalid_option("corvanel", 'x') + usage, 2},
        {"a long option", {"--name", "a.zip"}, "", invalid_option("corvanel", '-') + usage, 2},
        {"a long option alone", {"--help"}, "", invalid_option("corvanel", '-') + usage, 2},
        {"bad letter under POSIXLY_CORRECT", {"-x", "a.zip"}, "",
         invalid_option("corvanel", 'x') + usage, 2, true},
        {"upper-case L", {"-L", "a.zip"}, "", invalid_option("corvanel", 'L') + usage, 2},
        {"upper-case T", {"-T", "a.zip"}, "", invalid_option("corvanel", 'T') + usage, 2},
    });
}

// One operand is wanted without -p and two with it; any other count gives status 2 and no
// diagnostic. An empty string counts as an operand, while a "--" that ends the options does not.
TEST_F(command_line, wrong_operand_counts_give_the_usage_line_alone) {
    const std::string usage = usage_line("corvanel");
    check({
        {"no operand", {}, "", usage, 2},
        {"switches but no operand", {"-t", "-l"}, "", usage, 2},
        {"-p with only the archive", {"-p", "a.zip"}, "", usage, 2},
        {"-p with no operand", {"-p"}, "", usage, 2},
        {"two operands without -p", {"a.zip", "a.zip"}, "", usage, 2},
        {"two operands under -t", {"-t", "a.zip", "secret"}, "", usage, 2},
        {"three operands with -p", {"-p", "enc.zip", "secret", "more"}, "", usage, 2},
        {"an empty second operand without -p", {"a.zip", ""}, "", usage, 2},
        // Counted before anything is opened: the missing file goes unmentioned.
        {"two missing archives", {"missing.zip", "other.zip"}, "", usage, 2},
        {"-- alone", {"--"}, "", usage, 2},
    });
}

// By default getopt moves on past operands to find later switches. Under POSIXLY_CORRECT it stops
// at the first operand, so in "a.zip -t" the -t stays a second operand, one too many without -p.
// Repeated switches act once: -lll lists the entry a single time.
TEST_F(command_line, switches_mix_with_operands_unless_posixly_correct) {
    const std::string usage = usage_line("corvanel");
    check({
        {"-t -v before the archive", {"-t", "-v", "a.zip"}, "", a_tested, 0},
        {"-t -v after the archive", {"a.zip", "-t", "-v"}, "", a_tested, 0},
        {"-l around the archive", {"-t", "a.zip", "-l"}, "", a_listed, 0},
        {"-t after the archive under POSIXLY_CORRECT", {"a.zip", "-t"}, "", usage, 2, true},
        {"-t -v before the archive under POSIXLY_CORRECT", {"-t", "-v", "a.zip"}, "", a_tested, 0, true},
        {"-t twice", {"-t", "-t", "-v", "a.zip"}, "", a_tested, 0},
        {"-tt", {"-ttv", "a.zip"}, "", a_tested, 0},
        {"-tlv", {"-tlv", "a.zip"}, "", a_tested + a_listed, 0},
        {"-l -l -l", {"-lll", "a.zip"}, "", a_listed, 0},
        {"-v alone prints nothing", {"-v", "a.zip"}, "", "", 0},
    });
}

// With enc.zip the password decides the outcome: the right one passes, no
// password is refused, and a swapped pair opens the file "secret".
TEST_F(command_line, under_p_the_first_operand_is_the_archive_the_second_the_password) {
    const std::string no_password =
        "corvanel: enc.zip: cannot open file s.txt (index 0): No password provided\n";
    // The place of -p doesn't matter while getopt reorders. Under POSIXLY_CORRECT, "-tv enc.zip
    // secret -p" stops at enc.zip, which leaves three operands and -p unset, hence the usage line.
    // For "-secret" after "--", the wrong-password message proves that the word arrived as the
    // password and wasn't read as switches.
    check({
        {"-p first", {"-t", "-v", "-p", "enc.zip", "secret"}, "", s_tested, 0},
        {"-p between the operands", {"-tv", "enc.zip", "-p", "secret"}, "", s_tested, 0},
        {"-p after the operands", {"enc.zip", "secret", "-tv", "-p"}, "", s_tested, 0},
        {"-p joined with other letters", {"-ptv", "enc.zip", "secret"}, "", s_tested, 0},
        {"-p given twice", {"-p", "-tv", "-p", "enc.zip", "secret"}, "", s_tested, 0},
        {"-p first under POSIXLY_CORRECT", {"-ptv", "enc.zip", "secret"}, "", s_tested, 0, true},
        {"-p after the operands under POSIXLY_CORRECT", {"-tv", "enc.zip", "secret", "-p"}, "",
         usage_line("corvanel"), 2, true},
        {"a wrong password", {"-tv", "-p", "enc.zip", "guess"}, "",
         "corvanel: enc.zip: cannot open file s.txt (index 0): Wrong password provided\n", 1},
        {"no -p", {"-tv", "enc.zip"}, "", no_password, 1},
        {"operands swapped", {"-t", "-p", "secret", "enc.zip"}, "",
         "corvanel: cannot open zip archive 'secret': No such file\n", 1},
        {"a password that looks like an option, after --", {"-tv", "-p", "--", "enc.zip", "-secret"},
         "", "corvanel: enc.zip: cannot open file s.txt (index 0): Wrong password provided\n", 1},
    });
}

TEST_F(command_line, double_dash_and_lone_dash_are_operands) {
    const std::string usage = usage_line("corvanel");
    // Without "--", the name -x.zip is read as switches and fails at x. In "a.zip -- -t" the -t is
    // a second operand, so the count is wrong. The lone dash given as password is refused as
    // wrong, not as missing, so it did reach the decryption.
    check({
        {"-- then a dash word", {"-l", "--", "-x.zip"}, "", a_listed, 0},
        {"-- then a dash word under -t -v", {"-tv", "--", "-x.zip"}, "", a_tested, 0},
        {"-- after the archive makes -t an operand", {"a.zip", "--", "-t"}, "", usage, 2},
        {"a dash word without --", {"-l", "-x.zip"}, "", invalid_option("corvanel", 'x') + usage, 2},
        // libzip opens "-" as a file name, not as standard input.
        {"a lone dash, no such file", {"-l", "-"}, "",
         "corvanel: cannot open zip archive '-': No such file\n", 1},
        {"a lone dash as the password", {"-tv", "-p", "enc.zip", "-"}, "",
         "corvanel: enc.zip: cannot open file s.txt (index 0): Wrong password provided\n", 1},
    });
}

TEST_F(command_line, lone_dash_opens_the_file_named_dash) {
    zip_archive a;
    a.entries = {stored_entry("a.txt", "hello\n")};
    // Made here and not in SetUp, because the test above needs "-" to be missing. It holds the
    // same entry as a.zip, so the shared expected lines fit.
    write_archive(path("-"), a);
    check({
        {"a lone dash", {"-l", "-"}, "", a_listed, 0},
        {"a lone dash after --", {"-tlv", "--", "-"}, "", a_tested + a_listed, 0},
    });
}

} // namespace
