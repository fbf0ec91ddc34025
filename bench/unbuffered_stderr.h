// Forced into src/main.cpp for the corvanel_unbuffered build: its setvbuf call
// becomes a no-op, so that standard error stays unbuffered as the C library
// leaves it.
#include <cstdio>
#define setvbuf(stream, buffer, mode, size) static_cast<void>(0)
