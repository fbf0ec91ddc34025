// The command line: options, help, version and usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "corvanel.h"

// Turns the arguments into options and operands, or ends the process, so a caller gets control
// back only with a usable command line. Requested text goes to standard output and usage errors go
// to standard error. Both exit helpers are noreturn, which is why the switch cases that end in
// them need no break.
static const char name_line[] = "corvanel\n";
static const char version_line[] = "corvanel ( 0.01 )\n";
static const char usage_format[] = "usage: %s [-hlptVv] archive [password]\n";
static const char help_text[] =
    "\n"
    "  -h       display this help message\n"
    "  -l       list zip file\n"
    "  -p       password\n"
    "  -t       test zip file\n"
    "  -V       display version number\n"
    "  -v       be verbose\n"
    "\n";

// Help and version are the program's answer: a failed write of them is a failure.
[[noreturn]] static void exit_after_standard_output(const options &opts)
{
    // Buffered text may fail to be written only at the flush; ferror also catches a failure from
    // before it.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: stdout: %s\n", opts.program_name, strerror(errno));
        exit(1);
    }
    exit(0);
}

[[noreturn]] static void usage(const options &opts)
{
    fprintf(stderr, usage_format, opts.program_name);
    exit(2);
}

operands parse_command_line(int argc, char *argv[], options *opts)
{
    opts->program_name = argv[0];
    opts->verbose = 0;
    opts->test = 0;
    opts->password_given = 0;
    opts->list = 0;

    // -h, -V and a bad letter act where getopt reaches them, before the operands are counted.
    int ch;
    // No letter takes an argument, not even p: the password is the operand after the archive, as
    // in "-pt a.zip secret".
    while ((ch = getopt(argc, argv, "hVpltv")) != -1) {
        switch (ch) {
        case 'V':
            fputs(version_line, stdout);
            exit_after_standard_output(*opts);
        case 'h':
            fputs(name_line, stdout);
            printf(usage_format, opts->program_name);
            fputs(help_text, stdout);
            exit_after_standard_output(*opts);
        case 'l':
            opts->list = 1;
            break;
        case 'p':
            opts->password_given = 1;
            break;
        case 't':
            opts->test = 1;
            break;
        case 'v':
            opts->verbose = 1;
            break;
        default:
            usage(*opts);
        }
    }

    int wanted = opts->password_given ? 2 : 1;
    if (argc - optind != wanted)
        usage(*opts);

    operands ops;
    ops.archive = argv[optind];
    // The count check above guarantees that this second operand exists under -p.
    ops.password = opts->password_given ? argv[optind + 1] : nullptr;
    return ops;
}
