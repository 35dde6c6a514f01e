// kivlar's archive walk: its whole run, "-v" or not (the first byte's low bit),
// with the rest of the input as its standard input.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/run/runreset.h"
#include "engine/state/options.h"
#include "tests/fuzz/fuzz_exit.h"

int kivlar_main(int argc, char **argv);  // checker/kivlar.cpp, its main renamed

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return -1;
    // Each input starts as a new run (kivlar's own values start afresh in
    // its main).
    reset_options();
    reset_run_state();
    static char prog[] = "kivlar", verbose[] = "-v";
    char *argv[] = {prog, verbose, nullptr};
    int argc = data[0] & 1 ? 2 : 1;
    // An exactly sized copy, so that a read past the archive is seen.
    std::vector<char> archive(data + 1, data + size);
    FILE *saved = stdin;
    FILE *input = archive.empty() ? fopen("/dev/null", "r") : fmemopen(archive.data(), archive.size(), "r");
    if (input == nullptr)
        __builtin_trap();
    stdin = input;
    run_until_exit([&] { kivlar_main(argc, argv); });
    stdin = saved;
    fclose(input);
    return 0;
}
