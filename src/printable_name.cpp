// Entry names come from the archive: keep their control bytes off the terminal.
#include <string>

#include "corvanel.h"

std::string printable_name(const char *name)
{
    static const char hex_digits[] = "0123456789abcdef";
    std::string shown;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        if (*p < 0x20 || *p == 0x7f) {
            shown += "\\x";
            shown += hex_digits[*p >> 4];
            shown += hex_digits[*p & 0xf];
        } else {
            shown += static_cast<char>(*p);
        }
    }
    return shown;
}
