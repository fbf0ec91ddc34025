// corvanel: checks one ZIP archive. The stages of a run, in the order main calls them.
#ifndef CORVANEL_H
#define CORVANEL_H

#include <cstddef>
#include <cstdint>

#include <zip.h>

// Written once by parse_command_line, only read afterwards.
struct options {
    const char *program_name; // argv[0], used as it is
    int32_t verbose;          // -v
    int32_t test;             // -t
    int32_t password_given;   // -p
    int32_t list;             // -l
};

// Pointers into the argument vector; password is null unless -p was given.
struct operands {
    char *archive;
    char *password;
};

// command_line.cpp: exits with 0 after -h or -V (1 if they can't be
// written), with 2 on bad usage.
operands parse_command_line(int argc, char *argv[], options *opts);

// archive_opening.cpp: null (after the open-failure line) when the archive
// can't be opened. Under -p the password operand is cleared once libzip
// holds its own copy.
zip_t *open_archive(const char *archive_operand, char *password_operand,
                    const options &opts, zip_uint64_t *entry_count);

// entry_walk.cpp: false when an entry's facts can't be read or an entry
// fails its test.
bool walk_entries(zip_t *archive, zip_uint64_t entry_count,
                  const char *archive_operand, const options &opts);

// entry_test.cpp: reads the entry's data back; false (after one line on
// standard error) when it can't be read or doesn't match the directory.
// The name is the entry's as printable_name shows it.
bool verify_entry(zip_t *archive, zip_uint64_t index, const char *archive_operand,
                  const char *shown_name, zip_uint64_t expected_size,
                  zip_uint32_t expected_crc, bool crc_recorded,
                  const options &opts);

// method_names.cpp
enum { method_name_size = 32 };
void compression_method_name(zip_uint16_t method, char name[method_name_size]);
void encryption_method_name(zip_uint16_t method, char name[method_name_size]);

// listing_line.cpp
uint32_t compression_ratio(zip_uint64_t compressed_size, zip_uint64_t size);
void print_entry_line(const zip_stat_t &st, const char *shown_name,
                      const char *compression_name, const char *encryption_name);

// printable_name.cpp: an entry name with its control bytes written as \xHH,
// cut where it would not fit. The size holds any name of a 16-bit length.
enum { printable_name_size = 4 * 65535 + 1 };
void printable_name(const char *name, char *shown, size_t shown_size);

#endif
