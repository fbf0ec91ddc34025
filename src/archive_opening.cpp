// Opening the archive, read-only, with libzip's consistency check under -t.
#include <cstdio>
#include <cstring>

#include "corvanel.h"

static void report_open_failure(int error_code, const char *archive_operand,
                                const options &opts)
{
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    fprintf(stderr, "%s: cannot open zip archive '%s': %s\n", opts.program_name,
            archive_operand, zip_error_strerror(&error));
    zip_error_fini(&error);
}

zip_t *open_archive(const char *archive_operand, char *password_operand,
                    const options &opts, zip_uint64_t *entry_count)
{
    int flags = ZIP_RDONLY | (opts.test ? ZIP_CHECKCONS : 0);
    int error_code = 0;
    zip_t *archive = zip_open(archive_operand, flags, &error_code);
    if (archive == nullptr) {
        // Straight after zip_open, so that errno still holds its cause.
        report_open_failure(error_code, archive_operand, opts);
    } else {
        // An empty password means none; libzip would keep "" as a password.
        if (opts.password_given && password_operand[0] != '\0')
            zip_set_default_password(archive, password_operand);
        *entry_count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    }

    // The operand has served (libzip keeps its own copy): keep it out of ps and /proc.
    if (opts.password_given)
        memset(password_operand, 0, strlen(password_operand));
    return archive;
}
