// floor_list: the library calls of corvanel -l and one unbuffered line per
// entry as long as the program's, so that its time is the least a listing
// can take with standard error left as it comes.
#include <cmath>
#include <cstdio>

#include <zip.h>

// Opens the archive read-only, then looks up each entry and writes its line to standard error. An
// entry whose facts can't be read gets no line and makes the exit status 1, but the loop goes on
// to the next. The two name functions turn method numbers into the line's wording, with one fixed
// text for any number they don't list.
static const char *compression_name(zip_uint16_t method)
{
    switch (method) {
    case 0: return "store";
    case 8: return "deflate";
    case 12: return "bzip2";
    default: return "Unknown compression method";
    }
}

static const char *encryption_name(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_NONE: return "No Encryption";
    case ZIP_EM_TRAD_PKWARE: return "Traditional PKWare encryption";
    case ZIP_EM_AES_256: return "Winzip AES-256 encryption";
    default: return "Unknown encryption method";
    }
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: floor_list archive\n");
        return 2;
    }
    int error_code = 0;
    zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error_code);
    if (archive == nullptr) {
        fprintf(stderr, "floor_list: cannot open %s (libzip error %d)\n", argv[1], error_code);
        return 1;
    }
    int status = 0;
    zip_uint64_t count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    for (zip_uint64_t index = 0; index < count; index++) {
        zip_stat_t st;
        if (zip_stat_index(archive, index, 0, &st) != 0) {
            status = 1;
            continue;
        }
        // The compressed size as a rounded percentage of the size: 50 of 200 bytes gives 25. An
        // empty entry gives 0 instead of dividing by zero, and data that grew gives more than 100.
        unsigned ratio = st.size == 0 ? 0
            : static_cast<unsigned>(lround(100.0 * static_cast<double>(st.comp_size) /
                                           static_cast<double>(st.size)));
        fprintf(stderr,
                "File: [%s] Size [%llu] Compressed Size: [%llu] Compression Ratio: [%u%%] "
                "Crc: [%u] Compression Method: [%s] Encryption Method: [%s]\n",
                st.name, static_cast<unsigned long long>(st.size),
                static_cast<unsigned long long>(st.comp_size), ratio,
                static_cast<unsigned>(st.crc), compression_name(st.comp_method),
                encryption_name(st.encryption_method));
    }
    // Nothing was changed, so the archive is dropped without a write.
    zip_discard(archive);
    return status;
}
