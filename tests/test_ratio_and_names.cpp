// The pieces of the listing line, called directly: the compression ratio,
// the two method names and the escaping of entry names.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanel.h"

namespace {

struct ratio_case {
    uint64_t compressed_size;
    uint64_t size;
    uint32_t ratio;
};

// The figure is the result of fixed single-precision steps (both sizes to
// float, float quotient, times 100.0 in double, round halves away from zero,
// back to float, saturating at 2^32 - 1), not the exactly rounded
// percentage: the rows near a half or a float boundary tell them apart.
const ratio_case ratio_cases[] = {
    {0, 7, 0},                    // nothing compressed
    {5, 0, 0},                    // size 0: no division
    {1, 2, 50},
    {1, 3, 33},
    {2, 3, 67},
    {1, 7, 14},
    {1, 8, 13},                   // 12.5: half away from zero
    {5, 8, 63},                   // 62.5: away from zero, not to even
    {994, 1000, 99},
    {995, 1000, 100},             // float quotient just above 0.995
    {150, 100, 150},              // grew
    {1, 200, 0},                  // float quotient just below 1/200
    {3, 200, 1},                  // just below 3/200
    {5, 200, 3},                  // just above 5/200
    {1005, 1000, 100},            // just below 1.005
    {1, 1, 100},                  // n of n, at every size
    {1000, 1000, 100},
    {16777217, 16777217, 100},
    {4294967296, 4294967296, 100},
    {4294967297, 4294967297, 100},
    {5000000000, 5000000000, 100},
    {UINT64_MAX, UINT64_MAX, 100},
    {8589934592, 8589934593, 100},    // both become the same float
    {1, 1099511627776, 0},
    {1000000, 3, 33333334},           // float quotient 333333.34375
    {16777217, 1, 1677721600},        // 16777217 becomes 16777216
    {42949669, 1, 4294966784},        // the product narrows to 4294966784
    {42949670, 1, 4294967295},        // narrows to 2^32, which saturates
    {4294967296, 1, 4294967295},      // saturates
    {UINT64_MAX, 1, 4294967295},
    {0, UINT64_MAX, 0},
};

TEST(compression_ratio, FixedStepsTable)
{
    for (const ratio_case &c : ratio_cases) {
        SCOPED_TRACE("compressed " + std::to_string(c.compressed_size) + " of " +
                     std::to_string(c.size));
        EXPECT_EQ(compression_ratio(c.compressed_size, c.size), c.ratio);
    }
}

struct name_case {
    zip_uint16_t code;
    const char *name;
};

// Codes match as whole 16-bit values: 264 and 268 share their low byte with
// deflate and bzip2, 257 with traditional encryption.
const name_case compression_cases[] = {
    {0, "store"},
    {8, "deflate"},
    {12, "bzip2"},
    {14, "lzma"},
    {95, "xz"},
    {93, "zstd"},
    {1, "Unknown compression method"},
    {2, "Unknown compression method"},
    {9, "Unknown compression method"},   // deflate64
    {94, "Unknown compression method"},
    {96, "Unknown compression method"},
    {98, "Unknown compression method"},  // PPMd
    {99, "Unknown compression method"},  // WinZip AES marker
    {256, "Unknown compression method"},
    {264, "Unknown compression method"},
    {268, "Unknown compression method"},
    {65535, "Unknown compression method"},
};

const name_case encryption_cases[] = {
    {0, "No Encryption"},
    {1, "Traditional PKWare encryption"},
    {257, "Winzip AES-128 encryption"},
    {258, "Winzip AES-192 encryption"},
    {259, "Winzip AES-256 encryption"},
    {2, "Unknown encryption method"},
    {3, "Unknown encryption method"},
    {256, "Unknown encryption method"},
    {260, "Unknown encryption method"},
    {513, "Unknown encryption method"},
    {65535, "Unknown encryption method"},
};

// Each name must land whole and terminated in a buffer that held a longer
// name before, and nothing may be written past the 32 characters.
template <size_t N>
void check_names(const name_case (&cases)[N], void (*name_of)(zip_uint16_t, char *))
{
    for (const name_case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        char buffer[method_name_size + 8];
        memset(buffer, 'X', sizeof buffer);
        name_of(c.code, buffer);
        EXPECT_STREQ(buffer, c.name);
        for (size_t i = method_name_size; i < sizeof buffer; i++)
            EXPECT_EQ(buffer[i], 'X') << "byte " << i;
    }
}

TEST(method_names, CompressionByWholeCode)
{
    check_names(compression_cases, compression_method_name);
}

TEST(method_names, EncryptionByWholeCode)
{
    check_names(encryption_cases, encryption_method_name);
}

TEST(method_names, EveryCodeGetsOneOfTheNames)
{
    // No code outside the tables may reach a named row or an empty buffer.
    for (uint32_t code = 0; code <= 0xFFFF; code++) {
        char compression[method_name_size] = "", encryption[method_name_size] = "";
        compression_method_name(zip_uint16_t(code), compression);
        encryption_method_name(zip_uint16_t(code), encryption);
        bool known_compression = code == 0 || code == 8 || code == 12 || code == 14 ||
                                 code == 93 || code == 95;
        bool known_encryption = code == 0 || code == 1 || (code >= 257 && code <= 259);
        if (!known_compression) {
            ASSERT_STREQ(compression, "Unknown compression method") << "code " << code;
        }
        if (!known_encryption) {
            ASSERT_STREQ(encryption, "Unknown encryption method") << "code " << code;
        }
    }
}

// The name as the program prints it, in a buffer of the given size.
std::string shown(const char *name, size_t size = printable_name_size)
{
    std::vector<char> buffer(size, '#');
    printable_name(name, buffer.data(), buffer.size());
    return buffer.data();
}

struct printable_case {
    std::string name;
    std::string shown;
};

const printable_case printable_cases[] = {
    {"", ""},
    {"plain.txt", "plain.txt"},
    {"a b  c", "a b  c"},
    {"[x]]y[", "[x]]y["},
    {"100%s%n%%", "100%s%n%%"},
    {"back\\slash\\x41", "back\\slash\\x41"},
    {"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80", "caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"\x80\xa0\xfe\xff", "\x80\xa0\xfe\xff"},                     // not UTF-8: as it stands
    {"\x01", "\\x01"},
    {"tab\there", "tab\\x09here"},
    {"line\nbreak\r", "line\\x0abreak\\x0d"},                      // lower-case hex
    {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
    {"\x0f\x10\x1f", "\\x0f\\x10\\x1f"},
    {"del\x7f", "del\\x7f"},
    {"\x1f\x20\x7e\x7f\x80", "\\x1f \x7e\\x7f\x80"},              // the edges of the range
};

TEST(printable_name, EscapesControlBytesOnly)
{
    for (const printable_case &c : printable_cases) {
        SCOPED_TRACE("name \"" + c.shown + "\"");
        EXPECT_EQ(shown(c.name.c_str()), c.shown);
    }
}

TEST(printable_name, EveryByte)
{
    static const char hex[] = "0123456789abcdef";
    for (int byte = 1; byte <= 0xFF; byte++) {
        const char name[] = {'<', char(byte), '>', '\0'};
        std::string inner(1, char(byte));
        if (byte < 0x20 || byte == 0x7F)
            inner = std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
        EXPECT_EQ(shown(name), "<" + inner + ">") << "byte " << byte;
    }
}

// The longest name an archive can record, every byte a control byte, fits
// whole; a buffer too small cuts the name before an escape, never inside it.
TEST(printable_name, LongestNameFitsAndShortBuffersCut)
{
    std::string longest(65535, '\x7f');
    std::string all_escaped;
    for (size_t i = 0; i < longest.size(); i++)
        all_escaped += "\\x7f";
    EXPECT_EQ(shown(longest.c_str()), all_escaped);

    struct {
        const char *name;
        size_t size;
        const char *shown;
    } cuts[] = {
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {"a\tb", 5, "a"},
        {"a\tb", 6, "a\\x09"},
        {"a\tb", 7, "a\\x09b"},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown(c.name, c.size), c.shown);
    }
}

} // namespace
