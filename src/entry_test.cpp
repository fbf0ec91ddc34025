// The entry test: read the data back and hold it against the directory.
#include <cstdio>

#include <zlib.h>

#include "corvanel.h"

enum { read_piece_size = 8192 };

// Returns true only when the entry opens, reads to its end and matches the directory in length
// and, where one is recorded, in CRC. The first failed check prints one message and returns, so an
// entry is reported at most once.
bool verify_entry(zip_t *archive, zip_uint64_t index, const char *archive_operand,
                  const char *shown_name, zip_uint64_t expected_size,
                  zip_uint32_t expected_crc, bool crc_recorded,
                  const options &opts)
{
    unsigned long long index_ull = index;

    zip_file_t *file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) {
        fprintf(stderr, "%s: %s: cannot open file %s (index %llu): %s\n",
                opts.program_name, archive_operand, shown_name,
                index_ull, zip_strerror(archive));
        return false;
    }

    unsigned char piece[read_piece_size];
    // This call yields zlib's starting value, 0, which is also the CRC of an empty entry.
    uLong crc = crc32(0L, Z_NULL, 0);
    zip_uint64_t length = 0;
    zip_int64_t got;
    // zip_fread gives 0 at the end of the data and a negative value on error. Both end the loop,
    // and the check after it tells them apart. An entry of 20000 bytes may come as 8192, 8192 and
    // 3616.
    while ((got = zip_fread(file, piece, sizeof piece)) > 0) {
        length += static_cast<zip_uint64_t>(got);
        crc = crc32(crc, piece, static_cast<uInt>(got));
    }
    if (got != 0) {
        // The text belongs to the open file: print it before the close.
        fprintf(stderr, "%s: %s: error reading file %s (index %llu): %s\n",
                opts.program_name, archive_operand, shown_name,
                index_ull, zip_file_strerror(file));
        zip_fclose(file);
        return false;
    }
    zip_fclose(file);

    // The length goes first, so a truncated entry is reported by its length and its CRC is not
    // mentioned.
    if (length != expected_size) {
        fprintf(stderr, "%s: %s: file %s (index %llu): unexpected length %llu (should be %llu)\n",
                opts.program_name, archive_operand, shown_name,
                index_ull, static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(expected_size));
        return false;
    }
    // WinZip AES version 2 records no CRC-32; libzip authenticates that data itself.
    if (crc_recorded && static_cast<zip_uint32_t>(crc) != expected_crc) {
        fprintf(stderr, "%s: %s: file %s (index %llu): unexpected crc %x (should be %x)\n",
                opts.program_name, archive_operand, shown_name,
                index_ull, static_cast<unsigned>(crc), static_cast<unsigned>(expected_crc));
        return false;
    }
    if (opts.verbose)
        fprintf(stderr, "File: %s tested OK!\n", shown_name);
    return true;
}
