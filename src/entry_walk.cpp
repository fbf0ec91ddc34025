// The walk over the entries, in index order: test, then list, each entry.
#include <cstdio>

#include "corvanel.h"

// One bad entry makes the result false but does not stop the walk, so a single run reports on each
// entry. With no entries the result is true.
bool walk_entries(zip_t *archive, zip_uint64_t entry_count,
                  const char *archive_operand, const options &opts)
{
    bool all_sound = true;
    char compression_name[method_name_size];
    char encryption_name[method_name_size];
    static char shown_name[printable_name_size]; // too large for the stack

    for (zip_uint64_t index = 0; index < entry_count; index++) {
        zip_stat_t st;
        // Without the stat there is no name, size or CRC to work with, so the message gives the
        // index alone and the entry is neither tested nor listed.
        if (zip_stat_index(archive, index, 0, &st) != 0) {
            fprintf(stderr, "%s: %s: cannot read entry (index %llu): %s\n",
                    opts.program_name, archive_operand,
                    static_cast<unsigned long long>(index), zip_strerror(archive));
            all_sound = false;
            continue;
        }

        printable_name(st.name, shown_name, sizeof shown_name);
        // A failed test only clears the flag; the entry is still listed below.
        if (opts.test &&
            !verify_entry(archive, index, archive_operand, shown_name, st.size, st.crc,
                          (st.valid & ZIP_STAT_CRC) != 0, opts))
            all_sound = false;

        if (opts.list) {
            compression_method_name(st.comp_method, compression_name);
            encryption_method_name(st.encryption_method, encryption_name);
            print_entry_line(st, shown_name, compression_name, encryption_name);
        }
    }
    return all_sound;
}
