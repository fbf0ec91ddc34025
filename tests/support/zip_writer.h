// Test fixtures: a ZIP writer that puts down every header field exactly as
// told, so that a test can craft sound archives and precise faults alike,
// and a thin wrapper over libzip's writing side for real encryption.
//
// All multi-byte fields are little-endian. Values wider than their field
// are cut to the field's width (a 64-bit size in a 32-bit field keeps its
// low bits), which is how a test writes a deliberately wrong value.
#ifndef CORVANEL_TEST_ZIP_WRITER_H
#define CORVANEL_TEST_ZIP_WRITER_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <zip.h>

struct extra_field {
    uint16_t id = 0;
    std::string data{};
    std::optional<uint16_t> length{}; // recorded length; default data.size()
};

struct zip_entry {
    std::string name{};
    std::string data{}; // the bytes after the local header, as they are (compressed, encrypted)
    uint64_t hole = 0; // zero bytes after data: a hole on disk, never held in memory

    uint16_t version_made = 20; // high byte: host system (3 for Unix modes in external_attr)
    uint16_t version_needed = 20; // give 45 for a ZIP64 entry; nothing is adjusted for you
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0x21; // 1980-01-01
    uint32_t crc = 0;
    uint64_t comp_size = 0;
    uint64_t size = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attr = 0;
    uint32_t external_attr = 0;
    std::string comment{};
    std::vector<extra_field> local_extra{}, central_extra{};

    // ZIP64: both headers hold 0xFFFFFFFF for the sizes (and the central one
    // for the offset), and a 0x0001 extra field, put before the others,
    // holds them: size and comp_size in the local header; size, comp_size
    // and offset in the central one. For any other layout of that field,
    // leave this false and write the 32-bit values and the 0x0001 field
    // yourself.
    bool zip64 = false;

    // What the local header says where it differs from the central one.
    std::optional<uint16_t> local_version_needed{}, local_flags{}, local_method{};
    std::optional<uint16_t> local_dos_time{}, local_dos_date{};
    std::optional<uint32_t> local_crc{};
    std::optional<uint64_t> local_comp_size{}, local_size{};
    std::optional<std::string> local_name{};

    // A data descriptor (with its signature; 64-bit sizes when zip64) after
    // the data, holding crc, comp_size and size. Flag bit 3 is not set for
    // you: see use_data_descriptor. For a malformed descriptor, append its
    // bytes to data instead.
    bool data_descriptor = false;

    // false: no local header nor data is written, only the central record;
    // point local_header_offset at another entry's header.
    bool local_record = true;
    std::optional<uint64_t> local_header_offset{}; // recorded offset; default the true one
};

// What the end records say; each defaults to the true value.
struct end_overrides {
    std::optional<uint32_t> disk{}, cd_disk{};
    std::optional<uint64_t> disk_entries{}, total_entries{}, cd_size{}, cd_offset{};
};

struct zip_archive {
    std::string prefix{}; // bytes before the first local header (offsets stay absolute)
    std::vector<zip_entry> entries{};
    std::string comment{};
    std::optional<uint16_t> comment_length{}; // recorded; default comment.size()

    // The ZIP64 end record and its locator come before the end record when
    // there are 0xFFFF entries or more, when the central directory's size or
    // offset does not fit 32 bits, or when forced. With them, the end
    // record's fields that do not fit hold 0xFFFF / 0xFFFFFFFF.
    bool force_zip64_end = false;
    end_overrides end{};   // the end record
    end_overrides end64{}; // the ZIP64 end record
    std::optional<uint64_t> locator_offset{}; // where the locator says the ZIP64 end record is
    std::optional<uint32_t> locator_total_disks{}; // default 1
};

// Where build_archive and write_archive put things.
struct zip_layout {
    std::vector<uint64_t> local_offsets{}; // each entry's local header (where it would be, without one)
    std::vector<uint64_t> data_offsets{};  // each entry's data
    uint64_t cd_offset = 0, cd_size = 0;
    std::optional<uint64_t> zip64_end_offset{};
    uint64_t end_offset = 0; // the end record
    uint64_t size = 0;       // the whole archive
};

zip_layout layout_of(const zip_archive &archive);

// All the bytes in memory, holes as real zeros: throws std::length_error
// when the holes add up to more than 64 MiB (use write_archive).
std::string build_archive(const zip_archive &archive);

// Writes the archive with its holes left sparse, so that an entry of
// several GiB costs no disk. Throws std::runtime_error.
void write_archive(const std::string &path, const zip_archive &archive);

// Entries with crc and sizes set from the content.
zip_entry stored_entry(const std::string &name, const std::string &content, uint64_t hole = 0);
zip_entry deflated_entry(const std::string &name, const std::string &content);
zip_entry directory_entry(const std::string &name); // name should end in '/'

// Sets flag bit 3, writes the descriptor, and zeroes crc and sizes in the
// local header, as a streaming writer does.
void use_data_descriptor(zip_entry &entry);

// Traditional PKWARE encryption of the entry's data (of any method): sets
// flag bit 0 and comp_size. The check byte is crc >> 24, or dos_time >> 8
// when flag bit 3 is already set. Throws std::invalid_argument for an
// entry with a hole.
void encrypt_pkware(zip_entry &entry, const std::string &password);

uint32_t crc32_of(const std::string &bytes);
uint32_t crc32_of_zeros(uint64_t count, uint32_t crc = 0); // crc continued over count zeros
std::string raw_deflate(const std::string &bytes, int level = 6);

// The 12-byte encryption header (its last byte check_byte) and the data,
// encrypted with the password. The header's other bytes are fixed, so a
// fixture is the same on every run.
std::string pkware_encrypt(const std::string &plain, const std::string &password,
                           uint8_t check_byte);

// An entry for libzip_write.
struct libzip_entry {
    std::string name{}; // a name ending in '/' is added as a directory
    std::string content{};
    int32_t compression = ZIP_CM_STORE; // ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ...
    uint32_t compression_level = 0;     // 0: libzip's default
    uint16_t encryption = ZIP_EM_NONE;  // ZIP_EM_AES_128/192/256, ZIP_EM_TRAD_PKWARE
    std::string password{};
    // Default: the time of writing. Not with ZIP_EM_TRAD_PKWARE: libzip
    // 1.7.3 then rejects the password when reading the entry back.
    std::optional<time_t> mtime{};
    std::string comment{};
};

// Writes an archive through libzip. Throws std::runtime_error, and
// std::invalid_argument for an mtime on a traditionally encrypted entry.
void libzip_write(const std::string &path, const std::vector<libzip_entry> &entries,
                  const std::string &archive_comment = "");

#endif
