// corvanel: checks one ZIP archive, entry by entry.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "corvanel.h"

int main(int argc, char *argv[])
{
    // Unbuffered, each listing line is a write of its own; a terminal still sees every line at once.
    if (!isatty(STDERR_FILENO))
        setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);

    options opts;
    operands ops = parse_command_line(argc, argv, &opts);

    // libzip converts every entry's DOS time with mktime, and glibc stats
    // /etc/localtime on each call while TZ is unset; this names the same zone.
    if (getenv("TZ") == nullptr)
        setenv("TZ", ":/etc/localtime", 1);

    zip_uint64_t entry_count = 0;
    zip_t *archive = open_archive(ops.archive, ops.password, opts, &entry_count);
    if (archive == nullptr)
        return 1;

    int status = 0;
    if (entry_count > 0 && !walk_entries(archive, entry_count, ops.archive, opts))
        status = 1;
    zip_discard(archive);

    // Lines lost on the way out would make a damaged archive look sound.
    if (fflush(stderr) != 0 || ferror(stderr))
        status = 1;
    return status;
}
