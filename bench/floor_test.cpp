// floor_test: the library calls of corvanel -t and nothing else, so that its
// time is the least a test run can take.
#include <cstdio>

#include <zip.h>
#include <zlib.h>

// Opens the archive with libzip's consistency check and reads each entry to its end in pieces of
// up to 8192 bytes. The CRC is computed but not compared here; a bad entry shows as a failed open
// or read. Such a failure sets the exit status to 1 and the remaining entries are still read.
int main(int argc, char *argv[])
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: floor_test archive [password]\n");
        return 2;
    }
    int error_code = 0;
    zip_t *archive = zip_open(argv[1], ZIP_RDONLY | ZIP_CHECKCONS, &error_code);
    if (archive == nullptr) {
        fprintf(stderr, "floor_test: cannot open %s (libzip error %d)\n", argv[1], error_code);
        return 1;
    }
    if (argc == 3)
        zip_set_default_password(archive, argv[2]);

    int status = 0;
    zip_uint64_t count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    for (zip_uint64_t index = 0; index < count; index++) {
        zip_file_t *file = zip_fopen_index(archive, index, 0);
        if (file == nullptr) {
            status = 1;
            continue;
        }
        unsigned char piece[8192];
        uLong crc = crc32(0L, Z_NULL, 0);
        zip_int64_t got;
        while ((got = zip_fread(file, piece, sizeof piece)) > 0)
            crc = crc32(crc, piece, static_cast<uInt>(got));
        // zip_fread gives 0 at the end of the data and -1 on an error, including a CRC mismatch
        // that libzip finds there.
        if (got != 0)
            status = 1;
        zip_fclose(file);
    }
    zip_discard(archive);
    if (status != 0)
        fprintf(stderr, "floor_test: %s: an entry could not be read\n", argv[1]);
    return status;
}
