// Writes the fuzzer's seed archives into the directory given: one of each
// method and encryption the program meets, and the faults it must report.
// The fuzzer's default password is "password".
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer.h"

// Builds small archives, some with fields changed so that they contradict the data, and saves each
// under its own name in dir. Those made from zip_entry values go through put, the cut ones go
// through put_bytes as raw bytes, and the bzip2, AES and one of the PKWARE archives are made by
// libzip_write. main must set dir before write_seeds runs, since every path starts with it. An
// exception ends the run with status 1, and the seeds already written stay.
static const std::string text = "The quick brown fox jumps over the lazy dog.\n";

static std::string dir;

static void put(const std::string &name, const zip_archive &archive)
{
    write_archive(dir + "/" + name, archive);
}

static void put_bytes(const std::string &name, const std::string &bytes)
{
    // Binary mode keeps the bytes as they are on every platform.
    std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close can report a write that failed late, so it counts as part of the writing. A file
    // that never opened is not closed.
    if (f != nullptr && std::fclose(f) != 0)
        written = false;
    if (!written)
        throw std::runtime_error("cannot write " + name);
}

static zip_archive of(std::vector<zip_entry> entries)
{
    zip_archive a;
    a.entries = std::move(entries);
    return a;
}

// Data the program can only name, never read back.
static zip_entry recorded_only(uint16_t method)
{
    zip_entry e = stored_entry("m" + std::to_string(method) + ".bin", text);
    // Only the method number changes; the entry was built as a stored one.
    e.method = method;
    return e;
}

static libzip_entry by_libzip(const std::string &name, int32_t method, uint16_t encryption = ZIP_EM_NONE,
                              const std::string &password = "")
{
    libzip_entry e;
    e.name = name;
    // Two copies of the 45-byte text, so 90 bytes.
    e.content = text + text;
    e.compression = method;
    e.encryption = encryption;
    e.password = password;
    return e;
}

static void write_seeds()
{
    put("store.zip", of({stored_entry("a.txt", text), directory_entry("d/"),
                         stored_entry("d/empty", "")}));
    put("deflate.zip", of({deflated_entry("a.txt", text + text + text)}));
    put("recorded_only.zip", of({recorded_only(9), recorded_only(14), recorded_only(93),
                                 recorded_only(95), recorded_only(98)}));
    libzip_write(dir + "/bzip2.zip", {by_libzip("a.txt", ZIP_CM_BZIP2)});
    // One entry for each AES key length, then one whose password isn't the fuzzer's, to reach the
    // wrong-password path.
    libzip_write(dir + "/aes.zip",
                 {by_libzip("a128", ZIP_CM_DEFLATE, ZIP_EM_AES_128, "password"),
                  by_libzip("a192", ZIP_CM_STORE, ZIP_EM_AES_192, "password"),
                  by_libzip("a256", ZIP_CM_BZIP2, ZIP_EM_AES_256, "password"),
                  by_libzip("other", ZIP_CM_STORE, ZIP_EM_AES_256, "other")});
    libzip_write(dir + "/pkware_libzip.zip",
                 {by_libzip("t.txt", ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, "password")});

    zip_entry stored_secret = stored_entry("s.txt", text);
    encrypt_pkware(stored_secret, "password");
    zip_entry deflated_secret = deflated_entry("d.txt", text + text);
    use_data_descriptor(deflated_secret);
    encrypt_pkware(deflated_secret, "password");
    zip_entry wrong_password = stored_entry("w.txt", text);
    encrypt_pkware(wrong_password, "other");
    put("pkware.zip", of({stored_secret, deflated_secret, wrong_password}));

    // ZIP64 fields on a 45-byte entry, so that their parsing is reached without a file of over 4
    // GiB. Version 4.5, written 45, is the one that ZIP64 calls for.
    zip_entry big = stored_entry("z64.txt", text);
    big.zip64 = true;
    big.version_needed = 45;
    zip_archive zip64 = of({big, deflated_entry("small", text)});
    // Two small entries wouldn't need the ZIP64 end record, so it is forced.
    zip64.force_zip64_end = true;
    put("zip64.zip", zip64);

    // Covers both widths of descriptor, since ZIP64 makes its sizes 8 bytes instead of 4.
    zip_entry streamed = deflated_entry("streamed", text + text);
    use_data_descriptor(streamed);
    zip_entry streamed64 = stored_entry("streamed64", text);
    streamed64.zip64 = true;
    streamed64.version_needed = 45;
    use_data_descriptor(streamed64);
    put("descriptor.zip", of({streamed, streamed64}));

    zip_entry bad_crc = stored_entry("bad_crc", text);
    // Flipping one bit guarantees a CRC that differs from the right one.
    bad_crc.crc ^= 1;
    put("bad_crc.zip", of({bad_crc}));

    // The first entry claims 55 bytes where its data inflates to 45. The second claims 40 of its
    // 45, with both sizes equal as a stored entry needs.
    zip_entry long_size = deflated_entry("long", text);
    long_size.size += 10;
    zip_entry short_comp = stored_entry("short", text);
    short_comp.size = short_comp.comp_size = text.size() - 5;
    put("wrong_sizes.zip", of({long_size, short_comp}));

    // The central directory and the local header disagree on name, method and CRC.
    zip_entry mismatch = deflated_entry("central", text);
    mismatch.local_name = "local";
    mismatch.local_method = 0;
    mismatch.local_crc = 0;
    put("local_mismatch.zip", of({mismatch}));

    put("duplicate_names.zip", of({stored_entry("same", text), stored_entry("same", "other")}));

    // Has no local record of its own: its directory entry points at offset 0, where the first
    // entry's header is.
    zip_entry second = stored_entry("second", text);
    second.local_record = false;
    second.local_header_offset = 0;
    put("overlap.zip", of({stored_entry("first", text), second}));

    put("empty.zip", zip_archive());

    zip_archive commented = of({stored_entry("c.txt", text)});
    commented.entries[0].comment = "entry comment";
    commented.comment = "archive comment";
    put("comments.zip", commented);
    // A copy, so only this one claims 200 bytes for a comment of 15.
    zip_archive bad_comment = commented;
    bad_comment.comment_length = 200;
    put("comment_length.zip", bad_comment);

    zip_entry extras = stored_entry("x.txt", text);
    // The lengths are passed explicitly because the data holds zero bytes, at which a plain string
    // literal would end.
    extras.local_extra = {{0x5455, std::string("\x03\0\0\0\0\0\0\0\0", 9), {}}};
    extras.central_extra = {{0x5455, std::string("\x03\0\0\0\0", 5), {}},
                            {0x7875, std::string("\x01\x04\0\0\0\0\x04\0\0\0\0", 11), {}},
                            {0xcafe, "xy", {}}};
    put("extra_fields.zip", of({extras}));
    extras.central_extra.back().length = 40; // runs past the header's end
    put("extra_length.zip", of({extras}));

    // The literal is split because "\x7fb" would be read as one hex escape that takes in the b.
    put("control_names.zip", of({stored_entry("a\r\n\t\x7f" "b", text)}));

    zip_archive prefixed = of({deflated_entry("p.txt", text)});
    prefixed.prefix = "#!/bin/sh\nexit 0\n";
    put("prefix.zip", prefixed);

    zip_archive lying_end = of({stored_entry("one", text)});
    // The end record claims three entries where the directory has one.
    lying_end.end.total_entries = 3;
    lying_end.end.disk_entries = 3;
    put("end_entries.zip", lying_end);
    zip_archive far_cd = of({stored_entry("one", text)});
    // An offset of 1048576 lies far past the end of this small file.
    far_cd.end.cd_offset = 1u << 20;
    put("cd_offset.zip", far_cd);

    // Cut short inside the data, the central directory and the end record.
    zip_archive two = of({stored_entry("a.txt", text), deflated_entry("b.txt", text)});
    std::string whole = build_archive(two);
    zip_layout where = layout_of(two);
    // The cuts fall 3 bytes into the second entry's data, 10 into the first directory header and
    // 12 into the 22-byte end record. Each offset becomes part of its file's name.
    const uint64_t cuts[] = {where.data_offsets[1] + 3, where.cd_offset + 10, where.end_offset + 12};
    for (uint64_t cut : cuts)
        put_bytes("truncated_" + std::to_string(cut) + ".zip", whole.substr(0, cut));
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    dir = argv[1];
    try {
        write_seeds();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
