// The listing line of one entry.
#include <cmath>
#include <cstdio>

#include "corvanel.h"

// The compressed size as a whole percentage of the size, by fixed single- and
// double-precision steps, so that every build prints the same figure.
uint32_t compression_ratio(zip_uint64_t compressed_size, zip_uint64_t size)
{
    if (size == 0)
        return 0;
    float quotient = static_cast<float>(compressed_size) / static_cast<float>(size);
    float ratio = static_cast<float>(round(static_cast<double>(quotient) * 100.0));
    // A float at or above 2^32 has no uint32_t value: saturate rather than overflow.
    if (!(ratio >= 0.0f))
        return 0;
    if (ratio >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(ratio);
}

void print_entry_line(const zip_stat_t &st, const char *shown_name,
                      const char *compression_name, const char *encryption_name)
{
    fprintf(stderr,
            "File: [%s] Size [%llu] Compressed Size: [%llu] Compression Ratio: [%u%%] "
            "Crc: [%u] Compression Method: [%s] Encryption Method: [%s]\n",
            shown_name, static_cast<unsigned long long>(st.size),
            static_cast<unsigned long long>(st.comp_size),
            static_cast<unsigned>(compression_ratio(st.comp_size, st.size)),
            static_cast<unsigned>(st.crc), compression_name, encryption_name);
}
