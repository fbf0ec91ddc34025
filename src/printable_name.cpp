// Entry names come from the archive: keep their control bytes off the terminal.
#include "corvanel.h"

// Control bytes become four characters, so a newline shows as \x0a; bytes from 0x80 up pass
// unchanged.
void printable_name(const char *name, char *shown, size_t shown_size)
{
    static const char hex_digits[] = "0123456789abcdef";
    size_t used = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        bool control = *p < 0x20 || *p == 0x7f;
        // Stops before an escape that would not fit whole, and keeps one byte for the terminating
        // null.
        if (used + (control ? 4 : 1) >= shown_size)
            break;
        if (control) {
            shown[used++] = '\\';
            shown[used++] = 'x';
            shown[used++] = hex_digits[*p >> 4];
            shown[used++] = hex_digits[*p & 0xf];
        } else {
            shown[used++] = static_cast<char>(*p);
        }
    }
    shown[used] = '\0';
}
