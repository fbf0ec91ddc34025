// Fuzz target: the input bytes are an archive, checked by the program's own
// walk with test, list and verbose all on.
#include <cstdint>
#include <cstdlib>

#include "corvanel.h"

// Once as a plain read and once as under -t, which adds libzip's consistency check.
static const int open_flags[] = {ZIP_RDONLY, ZIP_RDONLY | ZIP_CHECKCONS};

// libzip 1.7.3 leaks an entry's source when zip_fopen finds no decrypter
// for its method (zip_source_zip_new.c, ZIP_ER_ENCRNOTSUPP) while a password
// is set. That is libzip's fault, not the walk's: leave such archives
// unwalked, or every run would stop at the first one.
static bool has_undecryptable_entry(zip_t *archive, zip_int64_t count)
{
    for (zip_int64_t index = 0; index < count; index++) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
            !zip_encryption_method_supported(st.encryption_method, 0))
            return true;
    }
    return false;
}

static void check_archive(const uint8_t *data, size_t size, int flags)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return;
    }
    zip_t *archive = zip_open_from_source(source, flags, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // Only a successful open takes the source over.
        zip_source_free(source);
        return;
    }
    zip_set_default_password(archive, "password");

    options opts;
    opts.program_name = "corvanel";
    opts.verbose = 1;
    opts.test = 1;
    opts.password_given = 1;
    opts.list = 1;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > 0 && !has_undecryptable_entry(archive, count))
        walk_entries(archive, static_cast<zip_uint64_t>(count), "fuzz.zip", opts);
    zip_discard(archive);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // libzip converts each entry's DOS time with mktime: keep that off the disk.
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int flags : open_flags)
        check_archive(data, size, flags);
    return 0;
}
