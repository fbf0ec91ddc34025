// corpus_gen: makes the benchmark corpora with libzip's writing side. The
// entries' contents come from a fixed seed, so every run makes the same
// archives, but for the random salt and header bytes libzip draws for
// encrypted entries.
//
// usage: corpus_gen [--tiny] [--seed N] DIR [NAME...]
// Writes DIR/NAME.zip and DIR/NAME.info ("entries N", "bytes N", "password P",
// "scale full|tiny") for each corpus named, or for all of them.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <zip.h>

// Each chosen table row becomes one archive: main picks the rows and make_corpus adds the row's
// entries and closes the archive. Adding an entry only registers a generated_entry behind a libzip
// source. Its bytes are made later, while zip_close reads them through entry_source and fill, so
// this code holds at most one line of text per entry. An entry's size and contents come from the
// run's seed, the corpus name and the entry's index, so no entry depends on what another one drew.
static const char password[] = "corvanel-bench";
static const time_t entry_mtime = 1704164646; // 2024-01-02 03:04:06 UTC

enum content_kind { text, random_bytes };

// The size bounds are inclusive, and a minimum must not exceed its maximum, since make_corpus
// takes a remainder by max - min + 1. The tiny columns change only counts and sizes; content,
// compression and encryption are shared by both scales.
struct corpus_row {
    const char *name;
    // Must take exactly one unsigned long long, which is what make_corpus passes, and give a
    // different name for each index.
    const char *entry_format;         // printf format of an entry name, from its index
    zip_uint64_t entries, min_size, max_size;
    zip_uint64_t tiny_entries, tiny_min_size, tiny_max_size;
    content_kind content;
    zip_int32_t compression;
    zip_uint16_t encryption;
};

// The fixed 64-bit type keeps 4 * GiB + GiB / 2 = 4831838208 from overflowing; that size is above
// the 4294967295 a 32-bit size field can hold.
enum : zip_uint64_t { KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB };

// A row's name is also hashed into its seed, so renaming a row changes its contents. At full scale
// text-deflate (64 * 16 MiB) and random-store (16 * 64 MiB) both hold 1 GiB, and text-pkware and
// text-aes256 hold 500000000 bytes each.
static const corpus_row corpora[] = {
    {"text-deflate", "text/%02llu.txt", 64, 16 * MiB, 16 * MiB, 64, 16 * KiB, 16 * KiB,
     text, ZIP_CM_DEFLATE, ZIP_EM_NONE},
    {"random-store", "random/%02llu.bin", 16, 64 * MiB, 64 * MiB, 16, 64 * KiB, 64 * KiB,
     random_bytes, ZIP_CM_STORE, ZIP_EM_NONE},
    {"small-deflate", "small/%06llu.txt", 200000, 100, 2000, 2000, 100, 2000,
     text, ZIP_CM_DEFLATE, ZIP_EM_NONE},
    {"zip64-store", "big/%llu.bin", 1, 4 * GiB + GiB / 2, 4 * GiB + GiB / 2, 1, 4 * MiB + MiB / 2,
     4 * MiB + MiB / 2, random_bytes, ZIP_CM_STORE, ZIP_EM_NONE},
    {"text-bzip2", "text/%llu.txt", 8, 25000000, 25000000, 8, 25000, 25000,
     text, ZIP_CM_BZIP2, ZIP_EM_NONE},
    {"text-pkware", "text/%02llu.txt", 16, 31250000, 31250000, 16, 31250, 31250,
     text, ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE},
    {"text-aes256", "text/%02llu.txt", 16, 31250000, 31250000, 16, 31250, 31250,
     text, ZIP_CM_DEFLATE, ZIP_EM_AES_256},
    {"tiny-10k", "t/%07llu", 10000, 1, 32, 100, 1, 32, text, ZIP_CM_STORE, ZIP_EM_NONE},
    {"tiny-100k", "t/%07llu", 100000, 1, 32, 1000, 1, 32, text, ZIP_CM_STORE, ZIP_EM_NONE},
    {"tiny-1m", "t/%07llu", 1000000, 1, 32, 10000, 1, 32, text, ZIP_CM_STORE, ZIP_EM_NONE},
};

// Moves the state on by a fixed step and returns a scrambled copy of it. Each call uses up one
// step, so adding, dropping or reordering a draw changes what is generated after it.
static uint64_t splitmix64(uint64_t *state)
{
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Text: syllables made into words, skewed towards the first ones as real words
// are, laid out in one of four styles by entry so that the corpus is varied.
static const char *const syllables[] = {
    "the", "an", "of", "to", "in", "re", "con", "ing", "er", "at", "ion", "or",
    "de", "is", "pro", "ex", "al", "com", "ter", "ver", "per", "ty", "ble", "ment",
    "ca", "di", "mi", "so", "lu", "na", "qua", "zen", "tho", "vo", "gri", "ske",
};
enum { syllable_count = sizeof syllables / sizeof syllables[0] };
enum style { prose, log_lines, csv_rows, code_lines, style_count };

// Multiplies two draws from 0 to n - 1 and divides by n, which favours low results. For n = 4 the
// result is 0 in 12 of 16 cases, 1 in 3 and 2 in 1 (3 * 3 / 4 = 2). n must not be 0.
static unsigned skewed(uint64_t *rng, unsigned n)
{
    uint64_t r = splitmix64(rng);
    return static_cast<unsigned>(((r & 0xffff) % n) * (((r >> 16) & 0xffff) % n) / n);
}

static void append_word(std::string *line, uint64_t *rng)
{
    // Gives one to three syllables, since skewed(rng, 4) reaches at most 2.
    unsigned parts = 1 + skewed(rng, 4);
    for (unsigned i = 0; i < parts; i++)
        *line += syllables[skewed(rng, syllable_count)];
}

static void append_number(std::string *line, uint64_t *rng, unsigned limit)
{
    *line += std::to_string(splitmix64(rng) % limit);
}

static void make_line(std::string *line, style s, uint64_t *rng)
{
    line->clear();
    // From 4 to 15. Drawn for all styles, even those that don't use it, so moving it into the
    // cases would change the csv and code text.
    unsigned words = 4 + static_cast<unsigned>(splitmix64(rng) % 12);
    switch (s) {
    case prose:
        for (unsigned i = 0; i < words; i++) {
            append_word(line, rng);
            *line += i + 1 < words ? " " : ".";
        }
        *line += splitmix64(rng) % 5 == 0 ? "\n\n" : " ";
        break;
    case log_lines:
        *line += "2024-01-02T03:";
        append_number(line, rng, 60);
        *line += ":";
        append_number(line, rng, 60);
        *line += splitmix64(rng) % 8 == 0 ? " host-3 WARN " : " host-7 INFO ";
        // Two to seven words, each followed by a space so that "id=" stands apart.
        for (unsigned i = 0; i < words / 2; i++) {
            append_word(line, rng);
            *line += " ";
        }
        *line += "id=";
        append_number(line, rng, 1000000);
        *line += " took ";
        append_number(line, rng, 2000);
        *line += " ms\n";
        break;
    case csv_rows:
        append_number(line, rng, 10000000);
        for (unsigned i = 0; i < 5; i++) {
            *line += ",";
            // The columns after the leading number go word, number, word, number, word.
            if (i % 2)
                append_number(line, rng, 100000);
            else
                append_word(line, rng);
        }
        *line += "\n";
        break;
    default:
        // Indents by an even number of spaces from 0 to 8, as skewed(rng, 6) gives at most 25 / 6
        // = 4.
        line->append(2 * skewed(rng, 6), ' ');
        *line += "if (";
        append_word(line, rng);
        *line += " > ";
        append_number(line, rng, 100);
        *line += ") ";
        append_word(line, rng);
        *line += "(";
        append_word(line, rng);
        *line += ", ";
        append_number(line, rng, 10);
        *line += ");\n";
        break;
    }
}

// One entry's data, made as libzip reads it.
struct generated_entry {
    content_kind content;
    style text_style;
    uint64_t seed, size;
    // Progress since the last open: the generator's state and the count of bytes handed out.
    uint64_t rng, made;
    std::string line;
    // How much of line has been handed out; kept between reads so that a line can be split across
    // two of them.
    size_t line_used;
    zip_error_t error; // never set: the data can't fail
};

// Writes exactly n bytes and leaves rng, line and line_used ready for the next call; the caller
// keeps count in made.
static void fill(generated_entry *e, unsigned char *out, uint64_t n)
{
    if (e->content == random_bytes) {
        while (n > 0) {
            uint64_t r = splitmix64(&e->rng);
            // A tail shorter than 8 bytes still costs a whole draw and drops the rest: a read of
            // 10 bytes uses two draws, 8 bytes and then 2. Where the reads are split can therefore
            // affect the bytes.
            size_t k = n < 8 ? static_cast<size_t>(n) : 8;
            memcpy(out, &r, k);
            out += k;
            n -= k;
        }
        return;
    }
    while (n > 0) {
        // Also true right after an open, when both are 0. make_line never leaves the line empty,
        // so the loop always moves forward.
        if (e->line_used == e->line.size()) {
            make_line(&e->line, e->text_style, &e->rng);
            e->line_used = 0;
        }
        size_t k = e->line.size() - e->line_used;
        if (k > n)
            k = static_cast<size_t>(n);
        memcpy(out, e->line.data() + e->line_used, k);
        e->line_used += k;
        out += k;
        n -= k;
    }
}

// libzip drives the entry through this callback, with userdata as the generated_entry. A result of
// -1 means failure, and a read that returns 0 marks the end of the data.
static zip_int64_t entry_source(void *userdata, void *data, zip_uint64_t len,
                                zip_source_cmd_t cmd)
{
    generated_entry *e = static_cast<generated_entry *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Going back to the seed makes every open give the same stream from its start.
        e->rng = e->seed;
        e->made = 0;
        e->line.clear();
        e->line_used = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Can't wrap below zero, because made grows by no more than this remainder.
        uint64_t n = e->size - e->made;
        if (n > len)
            n = len;
        fill(e, static_cast<unsigned char *>(data), n);
        e->made += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        // The swap releases the line's buffer, which clear() could keep. The entry itself lives on
        // until ZIP_SOURCE_FREE, and a corpus can have a million of them.
        std::string().swap(e->line);
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, nullptr);
        zip_stat_init(st);
        st->size = e->size;
        // A fixed time keeps the moment of the run out of the archive.
        st->mtime = entry_mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof *st;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&e->error, data, len);
    case ZIP_SOURCE_FREE:
        // The source owns the entry, so this is where it ends once zip_source_function has
        // succeeded.
        zip_error_fini(&e->error);
        delete e;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Must list each command handled above; -1 ends the argument list. With no seek among
        // them, the data is read forwards only.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                              ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// FNV-1a: a corpus's seed from its name, the same with every compiler.
static uint64_t name_hash(const char *name)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (; *name; name++)
        h = (h ^ static_cast<unsigned char>(*name)) * 0x100000001b3ULL;
    return h;
}

// Prints the archive's error before zip_discard frees the archive that holds it. Discarding also
// frees the sources already added and writes nothing; the constant false lets callers return this
// call directly.
static bool fail(const char *path, const char *what, zip_t *archive)
{
    fprintf(stderr, "corpus_gen: %s: %s: %s\n", path, what, zip_strerror(archive));
    zip_discard(archive);
    return false;
}

static bool make_corpus(const corpus_row &row, bool tiny, uint64_t seed, const std::string &dir)
{
    std::string path = dir + "/" + row.name + ".zip";
    std::string info_path = dir + "/" + row.name + ".info";
    // Done before anything can fail, so that an .info from an earlier run can't vouch for an
    // archive this run didn't finish.
    remove(info_path.c_str());
    int error_code = 0;
    // ZIP_TRUNCATE ignores the entries of an existing archive; without it their names would clash
    // with the ones added below.
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (archive == nullptr) {
        fprintf(stderr, "corpus_gen: %s: cannot create (libzip error %d)\n", path.c_str(),
                error_code);
        return false;
    }
    zip_uint64_t entries = tiny ? row.tiny_entries : row.entries;
    zip_uint64_t min_size = tiny ? row.tiny_min_size : row.min_size;
    zip_uint64_t max_size = tiny ? row.tiny_max_size : row.max_size;
    uint64_t corpus_seed = seed ^ name_hash(row.name);
    uint64_t total = 0;

    for (zip_uint64_t i = 0; i < entries; i++) {
        uint64_t entry_seed = corpus_seed + i;
        generated_entry *e = new generated_entry();
        zip_error_init(&e->error);
        e->content = row.content;
        e->text_style = static_cast<style>(i % style_count);
        // The first draw seeds the contents and the second picks the size. For small-deflate the
        // remainder by 1901 is 0 to 1900, giving 100 to 2000 bytes; equal bounds give a remainder
        // by 1, so always the minimum.
        e->seed = splitmix64(&entry_seed);
        e->size = min_size + splitmix64(&entry_seed) % (max_size - min_size + 1);
        total += e->size;

        zip_source_t *source = zip_source_function(archive, entry_source, e);
        if (source == nullptr) {
            // No source took the entry over, so it is still ours to delete.
            delete e;
            return fail(path.c_str(), "cannot make a source", archive);
        }
        char name[64];
        snprintf(name, sizeof name, row.entry_format, static_cast<unsigned long long>(i));
        zip_int64_t index = zip_file_add(archive, name, source, 0);
        if (index < 0) {
            // Only a successful add hands the source to the archive. Freeing it here also deletes
            // e, through ZIP_SOURCE_FREE.
            zip_source_free(source);
            return fail(path.c_str(), "cannot add an entry", archive);
        }
        zip_uint64_t at = static_cast<zip_uint64_t>(index);
        // Deflate at zip's usual level 6 rather than libzip's default of 9.
        zip_uint32_t level = row.compression == ZIP_CM_DEFLATE ? 6 : 0;
        if (zip_set_file_compression(archive, at, row.compression, level) != 0)
            return fail(path.c_str(), "cannot set the compression", archive);
        if (row.encryption != ZIP_EM_NONE &&
            zip_file_set_encryption(archive, at, row.encryption, password) != 0)
            return fail(path.c_str(), "cannot set the encryption", archive);
    }
    // The contents are generated, compressed and encrypted in this call. When it fails the archive
    // is still open, which is why fail may discard it.
    if (zip_close(archive) != 0)
        return fail(path.c_str(), "cannot write", archive);

    // Written last: a corpus without its .info is unfinished.
    FILE *info = fopen(info_path.c_str(), "w");
    if (info == nullptr) {
        fprintf(stderr, "corpus_gen: %s: %s\n", info_path.c_str(), strerror(errno));
        return false;
    }
    fprintf(info, "entries %llu\nbytes %llu\npassword %s\nscale %s\n",
            static_cast<unsigned long long>(entries), static_cast<unsigned long long>(total),
            row.encryption != ZIP_EM_NONE ? password : "-", tiny ? "tiny" : "full");
    // Buffered output may meet a full disk only here, so the close is checked too.
    if (fclose(info) != 0) {
        fprintf(stderr, "corpus_gen: %s: %s\n", info_path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

int main(int argc, char *argv[])
{
    bool tiny = false;
    uint64_t seed = 20240102;
    int arg = 1;
    // Stops at the first argument without a leading dash. An unknown option, or --seed with no
    // value, stays at arg and leads to the usage message below.
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (strcmp(argv[arg], "--tiny") == 0)
            tiny = true;
        else if (strcmp(argv[arg], "--seed") == 0 && arg + 1 < argc)
            seed = strtoull(argv[++arg], nullptr, 10);
        else
            break;
    }
    if (arg >= argc || argv[arg][0] == '-') {
        fprintf(stderr, "usage: corpus_gen [--tiny] [--seed N] DIR [NAME...]\n");
        return 2;
    }
    std::string dir = argv[arg++];

    // libzip writes local DOS times: the same ones wherever the corpus is made.
    setenv("TZ", "UTC0", 1);

    // Ends as 2 for an unknown name and 1 if a corpus failed, with 1 winning when both happen.
    // Neither stops the other corpora from being made.
    int status = 0;
    for (int i = arg; i < argc; i++) {
        bool known = false;
        for (const corpus_row &row : corpora)
            known = known || strcmp(argv[i], row.name) == 0;
        if (!known) {
            fprintf(stderr, "corpus_gen: no corpus named %s\n", argv[i]);
            status = 2;
        }
    }
    for (const corpus_row &row : corpora) {
        // With no names given every row is wanted. Rows run in table order, and a name given twice
        // is made once.
        bool wanted = arg == argc;
        for (int i = arg; i < argc; i++)
            wanted = wanted || strcmp(argv[i], row.name) == 0;
        if (!wanted)
            continue;
        auto start = std::chrono::steady_clock::now();
        if (!make_corpus(row, tiny, seed, dir)) {
            status = 1;
            continue;
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        printf("%s/%s.zip made in %.1f s\n", dir.c_str(), row.name, took.count());
        fflush(stdout);
    }
    return status;
}
