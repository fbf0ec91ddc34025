/*
 * Builds ZIP archives byte by byte from descriptions whose optional fields replace the computed
 * values, so headers can be made to disagree with each other or with the data. lay_out turns a
 * description into an image, runs of bytes and zeros plus the offsets of its parts; layout_of
 * returns the offsets, build_archive the bytes in memory, and write_archive a file with holes. The
 * entry makers fill in sizes and CRCs first, and use_data_descriptor and encrypt_pkware then alter
 * the result, in that order when both are used. libzip_write takes a separate path and lets libzip
 * do the writing.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace {

// In a 16-bit or 32-bit header field, all ones means that the real value is in a ZIP64 record.
constexpr uint64_t max16 = 0xFFFF;
constexpr uint64_t max32 = 0xFFFFFFFF;

// Low byte first, as ZIP stores its numbers; bits above the sixteenth are dropped. put32 and put64
// rely on that when they pass the whole value on: 0x04034b50 comes out as 50 4b 03 04.
void put16(std::string &s, uint64_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string &s, uint64_t v) {
    put16(s, v);
    put16(s, v >> 16);
}
void put64(std::string &s, uint64_t v) {
    put32(s, v);
    put32(s, v >> 32);
}

std::string extra_bytes(const std::vector<extra_field> &fields) {
    std::string s;
    for (const extra_field &f : fields) {
        put16(s, f.id);
        // A length override changes only the number written. The data follows whole, so the two
        // can disagree.
        put16(s, f.length.value_or(uint16_t(f.data.size())));
        s += f.data;
    }
    return s;
}

// The given fields after a ZIP64 field holding these values, when zip64.
std::vector<extra_field> with_zip64(bool zip64, const std::vector<uint64_t> &values,
                                    const std::vector<extra_field> &fields) {
    std::vector<extra_field> all;
    if (zip64) {
        // 0x0001 is the ZIP64 field's id. Its values have no labels, so their order is fixed:
        // size, compressed size, then the offset in the directory.
        extra_field z{0x0001, "", std::nullopt};
        for (uint64_t v : values)
            put64(z.data, v);
        all.push_back(z);
    }
    all.insert(all.end(), fields.begin(), fields.end());
    return all;
}

std::string local_header(const zip_entry &e) {
    // Each local override wins over the entry's own value, which is what the directory records.
    uint64_t comp_size = e.local_comp_size.value_or(e.comp_size);
    uint64_t size = e.local_size.value_or(e.size);
    const std::string &name = e.local_name ? *e.local_name : e.name;
    std::string extra = extra_bytes(with_zip64(e.zip64, {size, comp_size}, e.local_extra));
    std::string h;
    put32(h, 0x04034b50);
    put16(h, e.local_version_needed.value_or(e.version_needed));
    put16(h, e.local_flags.value_or(e.flags));
    put16(h, e.local_method.value_or(e.method));
    put16(h, e.local_dos_time.value_or(e.dos_time));
    put16(h, e.local_dos_date.value_or(e.dos_date));
    put32(h, e.local_crc.value_or(e.crc));
    // The fixed fields put the compressed size first, the reverse of the ZIP64 field above.
    put32(h, e.zip64 ? max32 : comp_size);
    put32(h, e.zip64 ? max32 : size);
    put16(h, name.size());
    put16(h, extra.size());
    return h + name + extra;
}

// Uses none of the local overrides. The offset comes from lay_out and may itself be an override.
std::string central_header(const zip_entry &e, uint64_t offset) {
    std::string extra = extra_bytes(with_zip64(e.zip64, {e.size, e.comp_size, offset}, e.central_extra));
    std::string h;
    put32(h, 0x02014b50);
    put16(h, e.version_made);
    put16(h, e.version_needed);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, e.dos_time);
    put16(h, e.dos_date);
    put32(h, e.crc);
    put32(h, e.zip64 ? max32 : e.comp_size);
    put32(h, e.zip64 ? max32 : e.size);
    put16(h, e.name.size());
    put16(h, extra.size());
    put16(h, e.comment.size());
    put16(h, e.disk_start);
    put16(h, e.internal_attr);
    put32(h, e.external_attr);
    put32(h, e.zip64 ? max32 : offset);
    return h + e.name + extra + e.comment;
}

// Takes the entry's own CRC and sizes, even where the local header holds zeros. It is 16 bytes
// long, or 24 with the 8-byte ZIP64 sizes.
std::string data_descriptor(const zip_entry &e) {
    std::string d;
    put32(d, 0x08074b50);
    put32(d, e.crc);
    if (e.zip64) {
        put64(d, e.comp_size);
        put64(d, e.size);
    } else {
        put32(d, e.comp_size);
        put32(d, e.size);
    }
    return d;
}

// The archive as runs of bytes, each followed by a stretch of zeros.
struct piece {
    std::string bytes;
    uint64_t zeros = 0;
};

struct image {
    std::vector<piece> pieces;
    uint64_t size = 0;
    zip_layout layout;
};

void add(image &im, const std::string &bytes) {
    // The zeros of a piece come after its bytes, so bytes that follow zeros need a new piece.
    // "AB", ten zeros and "C" make two pieces and a size of 13.
    if (im.pieces.empty() || im.pieces.back().zeros != 0)
        im.pieces.push_back({});
    im.pieces.back().bytes += bytes;
    im.size += bytes.size();
}

void add_zeros(image &im, uint64_t count) {
    if (im.pieces.empty())
        im.pieces.push_back({});
    im.pieces.back().zeros += count;
    im.size += count;
}

// Places the parts in file order: prefix, local records with their data, directory, ZIP64 end
// records if needed, end record. im.size is the running offset, so each position must be read
// before its part is added.
image lay_out(const zip_archive &a) {
    image im;
    add(im, a.prefix);
    std::vector<uint64_t> offsets;
    for (const zip_entry &e : a.entries) {
        // The layout keeps the true positions, while offsets holds what the directory will claim.
        // Without a local record both layout offsets are the same, and no data is written.
        im.layout.local_offsets.push_back(im.size);
        if (e.local_record)
            add(im, local_header(e));
        im.layout.data_offsets.push_back(im.size);
        offsets.push_back(e.local_header_offset.value_or(im.layout.local_offsets.back()));
        if (!e.local_record)
            continue;
        add(im, e.data);
        add_zeros(im, e.hole);
        if (e.data_descriptor)
            add(im, data_descriptor(e));
    }

    uint64_t cd_offset = im.size;
    std::string cd;
    for (size_t i = 0; i < a.entries.size(); ++i)
        cd += central_header(a.entries[i], offsets[i]);
    add(im, cd);
    uint64_t cd_size = cd.size();
    uint64_t count = a.entries.size();
    im.layout.cd_offset = cd_offset;
    im.layout.cd_size = cd_size;

    // The limits themselves need ZIP64, since 65535 in the count field is already the marker;
    // 65534 entries still fit. An entry's own zip64 flag does not bring these records in.
    bool zip64_end = a.force_zip64_end || count >= max16 || cd_size >= max32 || cd_offset >= max32;
    if (zip64_end) {
        uint64_t record_offset = im.size;
        im.layout.zip64_end_offset = record_offset;
        std::string r;
        put32(r, 0x06064b50);
        // The whole record is 56 bytes, and the size leaves out the 4-byte signature and this
        // 8-byte field.
        put64(r, 44); // the size of the rest of this record
        put16(r, 45); // version made by
        put16(r, 45); // version needed
        put32(r, a.end64.disk.value_or(0));
        put32(r, a.end64.cd_disk.value_or(0));
        put64(r, a.end64.disk_entries.value_or(count));
        put64(r, a.end64.total_entries.value_or(count));
        put64(r, a.end64.cd_size.value_or(cd_size));
        put64(r, a.end64.cd_offset.value_or(cd_offset));
        // The ZIP64 locator, 20 bytes right after the record, from which a reader learns where the
        // record starts.
        put32(r, 0x07064b50);
        put32(r, 0); // the disk with the ZIP64 end record
        put64(r, a.locator_offset.value_or(record_offset));
        put32(r, a.locator_total_disks.value_or(1));
        add(im, r);
    }

    im.layout.end_offset = im.size;
    std::string r;
    put32(r, 0x06054b50);
    put16(r, a.end.disk.value_or(0));
    put16(r, a.end.cd_disk.value_or(0));
    // Counts and sizes too large for their fields become the marker: 70000 entries are written as
    // 65535.
    put16(r, a.end.disk_entries.value_or(std::min(count, max16)));
    put16(r, a.end.total_entries.value_or(std::min(count, max16)));
    put32(r, a.end.cd_size.value_or(std::min(cd_size, max32)));
    put32(r, a.end.cd_offset.value_or(std::min(cd_offset, max32)));
    put16(r, a.comment_length.value_or(uint16_t(a.comment.size())));
    add(im, r + a.comment);
    im.layout.size = im.size;
    return im;
}

std::runtime_error system_error(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// write may take only part of the bytes, so it goes on from where the last call stopped. On
// failure it throws and leaves the descriptor for the caller to close.
void write_all(int fd, const std::string &bytes, const std::string &path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw system_error("cannot write " + path);
        done += size_t(n);
    }
}

// Traditional PKWARE encryption state.
struct pkware_keys {
    // The fixed starting values of the cipher; the password is mixed in through update_keys.
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
};

uint32_t crc_step(uint32_t crc, uint8_t byte) {
    // One table step without the inversion that zlib's crc32 applies before and after, because the
    // cipher uses the bare step.
    return uint32_t(get_crc_table()[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

// The order matters: k1 takes the new k0, and k2 the top byte of the new k1. The arithmetic wraps
// at 32 bits.
void update_keys(pkware_keys &k, uint8_t plain) {
    k.k0 = crc_step(k.k0, plain);
    k.k1 = (k.k1 + (k.k0 & 0xFF)) * 134775813u + 1;
    k.k2 = crc_step(k.k2, uint8_t(k.k1 >> 24));
}

uint8_t key_byte(const pkware_keys &k) {
    // With t cut to 16 bits the product below still fits in 32. The keys themselves do not change
    // here.
    uint32_t t = (k.k2 | 2) & 0xFFFF;
    return uint8_t((t * (t ^ 1)) >> 8);
}

} // namespace

zip_layout layout_of(const zip_archive &archive) { return lay_out(archive).layout; }

std::string build_archive(const zip_archive &archive) {
    image im = lay_out(archive);
    // The holes are added up before memory is reserved, so a huge sparse archive is refused
    // instead of allocated. Exactly 64 MiB still passes.
    uint64_t zeros = 0;
    for (const piece &p : im.pieces)
        zeros += p.zeros;
    if (zeros > (uint64_t(64) << 20))
        throw std::length_error("build_archive: holes over 64 MiB, use write_archive");
    std::string bytes;
    bytes.reserve(im.size);
    for (const piece &p : im.pieces) {
        bytes += p.bytes;
        bytes.append(p.zeros, '\0');
    }
    return bytes;
}

void write_archive(const std::string &path, const zip_archive &archive) {
    image im = lay_out(archive);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw system_error("cannot create " + path);
    try {
        // Seeking alone does not lengthen a file, but the last piece ends with the end record, so
        // the final write sets the full size.
        for (const piece &p : im.pieces) {
            write_all(fd, p.bytes, path);
            // Writing past the end leaves the skipped stretch a hole.
            if (p.zeros != 0 && lseek(fd, off_t(p.zeros), SEEK_CUR) < 0)
                throw system_error("cannot seek in " + path);
        }
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0)
        throw system_error("cannot write " + path);
}

zip_entry stored_entry(const std::string &name, const std::string &content, uint64_t hole) {
    zip_entry e;
    e.name = name;
    e.data = content;
    e.hole = hole;
    // The hole is part of the content: five bytes and a hole of ten give a size of 15 and the CRC
    // of all fifteen.
    e.crc = crc32_of_zeros(hole, crc32_of(content));
    e.size = e.comp_size = content.size() + hole;
    return e;
}

zip_entry deflated_entry(const std::string &name, const std::string &content) {
    zip_entry e;
    e.name = name;
    e.method = 8;
    e.data = raw_deflate(content);
    e.crc = crc32_of(content);
    e.size = content.size();
    // The compressed size is that of the deflated data, while the CRC and size describe the plain
    // content.
    e.comp_size = e.data.size();
    return e;
}

zip_entry directory_entry(const std::string &name) {
    zip_entry e;
    e.name = name;
    e.external_attr = 0x10; // the MS-DOS directory attribute
    return e;
}

void use_data_descriptor(zip_entry &e) {
    // Bit 3 announces a descriptor after the data. The local CRC and sizes become zero, and the
    // directory keeps the real ones.
    e.flags |= 0x0008;
    e.data_descriptor = true;
    e.local_crc = 0;
    e.local_comp_size = 0;
    e.local_size = 0;
}

void encrypt_pkware(zip_entry &e, const std::string &password) {
    // A hole exists only as a count, with no bytes in data to encrypt.
    if (e.hole != 0)
        throw std::invalid_argument("encrypt_pkware: the entry has a hole");
    // A reader compares this byte to detect a wrong password. With bit 3 set it comes from the
    // time instead of the CRC, so use_data_descriptor has to be called before this function.
    uint8_t check = (e.flags & 0x0008) ? uint8_t(e.dos_time >> 8) : uint8_t(e.crc >> 24);
    e.data = pkware_encrypt(e.data, password, check);
    e.flags |= 0x0001;
    // The data has grown by the 12-byte encryption header; size and CRC still describe the plain
    // content.
    e.comp_size = e.data.size();
}

uint32_t crc32_of(const std::string &bytes) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes at most 4 GiB at a time.
    for (size_t done = 0; done < bytes.size();) {
        size_t n = std::min<size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data() + done), uInt(n));
        done += n;
    }
    return uint32_t(crc);
}

uint32_t crc32_of_zeros(uint64_t count, uint32_t crc) {
    // The crc of 2^k zeros for each set bit k of count, joined with
    // crc32_combine: a few dozen steps whatever the count.
    static const std::string block(1, '\0');
    uLong zeros = 0;   // the crc of the zeros taken so far
    uint64_t taken = 0;
    uLong power = crc32_of(block); // the crc of 2^k zeros
    // For a count of 5, binary 101, the first round takes one zero, the second only doubles power,
    // and the third joins four more zeros to the one.
    for (unsigned k = 0; k < 64 && (count >> k) != 0; ++k) {
        if ((count >> k) & 1) {
            zeros = taken == 0 ? power : crc32_combine(zeros, power, z_off_t(uint64_t(1) << k));
            taken += uint64_t(1) << k;
        }
        // Doubles the run that power stands for, but only while a higher bit is still to come.
        if (k < 63 && (count >> (k + 1)) != 0)
            power = crc32_combine(power, power, z_off_t(uint64_t(1) << k));
    }
    if (count == 0)
        return crc;
    // Appends the zeros to the data whose CRC was passed in.
    return uint32_t(crc32_combine(crc, zeros, z_off_t(count)));
}

std::string raw_deflate(const std::string &bytes, int level) {
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, as ZIP
    // stores it.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives enough room for the single Z_FINISH call to take all the input.
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Checked after deflateEnd, so the stream is released before the throw.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// Encrypts a 12-byte header and then the data with one running key state. The first eleven header
// bytes are fixed, so the same input gives the same output each time.
std::string pkware_encrypt(const std::string &plain, const std::string &password,
                           uint8_t check_byte) {
    pkware_keys k;
    for (char c : password)
        update_keys(k, uint8_t(c));
    std::string header;
    for (int i = 0; i < 11; ++i)
        header += char(0x5A + 37 * i);
    header += char(check_byte);
    std::string out = header + plain;
    for (char &c : out) {
        // The keys advance on the plain byte, so it is kept before the cipher byte overwrites it.
        uint8_t p = uint8_t(c);
        c = char(p ^ key_byte(k));
        update_keys(k, p);
    }
    return out;
}

void libzip_write(const std::string &path, const std::vector<libzip_entry> &entries,
                  const std::string &archive_comment) {
    int code = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = "libzip cannot create " + path + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(message);
    }
    auto fail = [&](const std::string &what) {
        // The error text belongs to the archive, so the message is built before zip_discard frees
        // it.
        std::string message = "libzip_write " + path + ": " + what + ": " + zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error(message);
    };
    for (const libzip_entry &e : entries) {
        if (e.mtime && e.encryption == ZIP_EM_TRAD_PKWARE) {
            zip_discard(za);
            throw std::invalid_argument("libzip_write: no mtime on a traditionally encrypted entry");
        }
        zip_int64_t index;
        // A trailing slash makes a directory, and the entry's content is then ignored.
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(za, e.name.c_str(), 0);
        } else {
            // The buffer is the caller's and outlives zip_close below.
            zip_source_t *src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            if (!src)
                fail(e.name);
            index = zip_file_add(za, e.name.c_str(), src, 0);
            // A successful zip_file_add takes over the source; after a failure it is still ours to
            // free.
            if (index < 0)
                zip_source_free(src);
        }
        if (index < 0)
            fail(e.name);
        zip_uint64_t i = zip_uint64_t(index);
        if (zip_set_file_compression(za, i, e.compression, e.compression_level) != 0)
            fail(e.name + " compression");
        if (e.encryption != ZIP_EM_NONE &&
            zip_file_set_encryption(za, i, e.encryption, e.password.c_str()) != 0)
            fail(e.name + " encryption");
        if (e.mtime && zip_file_set_mtime(za, i, *e.mtime, 0) != 0)
            fail(e.name + " mtime");
        if (!e.comment.empty() &&
            zip_file_set_comment(za, i, e.comment.data(), zip_uint16_t(e.comment.size()), 0) != 0)
            fail(e.name + " comment");
    }
    if (!archive_comment.empty() &&
        zip_set_archive_comment(za, archive_comment.data(), zip_uint16_t(archive_comment.size())) != 0)
        fail("archive comment");
    // libzip reads the buffers and writes the file only here. After a failed close the archive is
    // still open, so fail can take its message and discard it.
    if (zip_close(za) != 0)
        fail("close");
}
