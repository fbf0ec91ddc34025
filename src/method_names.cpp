// Names of compression and encryption methods, by whole 16-bit code.
#include <cstring>

#include "corvanel.h"

struct method_name_row {
    zip_uint16_t code;
    const char *name;
};

// Codes by number: older libzip headers lack some of the constants.
static const method_name_row compression_names[] = {
    {0, "store"},  // ZIP_CM_STORE
    {8, "deflate"}, // ZIP_CM_DEFLATE
    {12, "bzip2"}, // ZIP_CM_BZIP2
    {14, "lzma"},  // ZIP_CM_LZMA
    {95, "xz"},    // ZIP_CM_XZ
    {93, "zstd"},  // ZIP_CM_ZSTD
};

static const method_name_row encryption_names[] = {
    {ZIP_EM_NONE, "No Encryption"},
    {ZIP_EM_AES_128, "Winzip AES-128 encryption"},
    {ZIP_EM_AES_192, "Winzip AES-192 encryption"},
    {ZIP_EM_AES_256, "Winzip AES-256 encryption"},
    {ZIP_EM_TRAD_PKWARE, "Traditional PKWare encryption"},
};

template <size_t N>
static const char *lookup(const method_name_row (&table)[N], zip_uint16_t code,
                          const char *unknown)
{
    for (const method_name_row &row : table)
        if (row.code == code)
            return row.name;
    return unknown;
}

void compression_method_name(zip_uint16_t method, char name[method_name_size])
{
    strcpy(name, lookup(compression_names, method, "Unknown compression method"));
}

void encryption_method_name(zip_uint16_t method, char name[method_name_size])
{
    strcpy(name, lookup(encryption_names, method, "Unknown encryption method"));
}
