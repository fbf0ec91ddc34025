// Writes a small sound archive to try the program on: make_sample FILE
#include <cstdio>
#include <exception>
#include <string>

#include "zip_writer.h"

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s archive\n", argv[0]);
        return 2;
    }
    // Two hundred nearly equal lines, so that the deflated entry really comes out smaller than its
    // text.
    std::string text;
    for (int line = 1; line <= 200; line++)
        text += "line " + std::to_string(line) + " of a text that compresses well\n";

    zip_archive sample;
    // One entry of each kind: a directory, a deflated file, a stored file and an empty one.
    sample.entries.push_back(directory_entry("docs/"));
    sample.entries.push_back(deflated_entry("docs/notes.txt", text));
    sample.entries.push_back(stored_entry("hello.txt", "hello, world\n"));
    sample.entries.push_back(stored_entry("empty.txt", ""));
    // A failed write exits with 1, apart from the 2 for wrong usage.
    try {
        write_archive(argv[1], sample);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
