// The option parser with each program's option table, argv from the input:
// byte 0 picks the program, byte 1 the call (bit 0: under a tar name, bits
// 1-2: storing parse of all options, parse up to the first file, or skip
// mode), the rest are the words, separated by NUL bytes. Key-letter bundles
// are converted first, as each command line does; kivlar runs whole (its
// table lives in its main) on an empty standard input.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/run/runreset.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "frontends/cpio/cpio.h"
#include "frontends/gnu/welmot.h"
#include "frontends/pax/pax.h"
#include "frontends/solaris/pelkis.h"
#include "support/getargs.h"
#include "tests/fuzz/fuzz_exit.h"

int kivlar_main(int argc, char **argv);  // checker/kivlar.cpp, its main renamed

namespace {

const command_line programs[] = {
    {"welmot", welmot_option_table, welmot_convert_args, welmot_parse, welmot_usage, welmot_help,
     welmot_xhelp, welmot_usage_trailer, nullptr, nullptr},
    {"ronth", pax_option_table, pax_convert_args, pax_parse, pax_usage, pax_help, pax_xhelp,
     pax_usage_trailer, nullptr, nullptr},
    {"dusket", cpio_option_table, cpio_convert_args, cpio_parse, cpio_usage, cpio_help, cpio_xhelp,
     cpio_usage_trailer, nullptr, nullptr},
    {"pelkis", pelkis_option_table, pelkis_convert_args, pelkis_parse, pelkis_usage, pelkis_help,
     pelkis_xhelp, pelkis_usage_trailer, nullptr, nullptr},
};
constexpr int PROGRAM_COUNT = sizeof programs / sizeof programs[0];

// Every variable a table names gets a slot wide enough for any type.
struct slot {
    alignas(8) unsigned char bytes[16];
};

// The callback of "&" entries: accepts, declines or fails by the value's
// first byte, so that every answer a callback can give is met.
option_result fuzz_callback(const char *value, void *arg)
{
    memset(arg, 1, sizeof(slot));
    if (value == nullptr || value[0] == '\0')
        return OPTION_ACCEPTED;
    switch (value[0] % 4) {
    case 0: return OPTION_DECLINED;
    case 1: return OPTION_BAD;
    case 2: return 7;  // any other value ends the parse
    default: return OPTION_ACCEPTED;
    }
}

// The variable list of a table, entry by entry as the parser reads it: one
// pointer for an entry, a callback and its argument for a "&" entry.
std::vector<void *> variables_for(const char *table, std::vector<slot> &slots)
{
    std::vector<void *> vars;
    slots.assign(strlen(table) * 2 + 2, slot{});
    size_t used = 0;
    const char *p = table;
    while (*p) {
        if (*p == '+' && p[1] != ',' && p[1] != '\0')
            p++;
        while (*p && *p != ',' && !strchr("#?*&+", *p)) {
            if (*p == '\\' && p[1])
                p++;
            p++;
        }
        if (*p == '&')
            vars.push_back((void *)fuzz_callback);
        vars.push_back(&slots[used++]);
        while (*p && *p != ',')
            p++;
        if (*p == ',')
            p++;
    }
    return vars;
}

constexpr int MAX_VARS = 400;

// A call with the whole variable list; the tables have fewer entries than this.
template <size_t... I>
option_result call_with(option_result (*fn)(int *, char ***, const char *, ...), int *argc, char ***argv,
                        const char *table, void *const *v, std::index_sequence<I...>)
{
    return fn(argc, argv, table, v[I]...);
}

void parse_words(const command_line &cli, int mode, int argc, char **argv)
{
    std::vector<slot> slots;
    std::vector<void *> vars = variables_for(cli.option_table, slots);
    if (vars.size() > MAX_VARS)
        __builtin_trap();  // the harness needs a longer list
    vars.resize(MAX_VARS, nullptr);
    int ac = argc - 1;
    char **av = argv + 1;
    auto seq = std::make_index_sequence<MAX_VARS>();
    if (mode == 0)
        call_with(parse_all_options, &ac, &av, cli.option_table, vars.data(), seq);
    else if (mode == 1)
        call_with(parse_options, &ac, &av, cli.option_table, vars.data(), seq);
    else
        skip_to_file_argument(&ac, &av, cli.option_table);
}

// Frees what a key-letter conversion made (the vector and its new words).
void free_converted(char **converted, char **original, int original_count)
{
    for (char **w = converted + 1; *w; w++) {
        bool borrowed = false;
        for (int i = 0; i < original_count; i++)
            borrowed = borrowed || *w == original[i];
        if (!borrowed)
            free(*w);
    }
    free(converted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return -1;
    // Each input starts as a new run: the conversions set options.
    reset_options();
    reset_run_state();
    int program = data[0] % (PROGRAM_COUNT + 1);
    int flags = data[1];
    std::vector<std::string> words;
    words.emplace_back();
    for (size_t i = 2; i < size; i++) {
        if (data[i] == '\0')
            words.emplace_back();
        else
            words.back() += (char)data[i];
    }
    bool as_tar = flags & 1;
    std::string name = program == PROGRAM_COUNT ? "kivlar" : as_tar ? "tar" : programs[program].name;
    words.insert(words.begin(), name);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = (int)words.size();
    assign_program_name(name.c_str());

    if (program == PROGRAM_COUNT) {
        FILE *saved = stdin;
        FILE *empty = fopen("/dev/null", "r");
        stdin = empty;
        run_until_exit([&] { kivlar_main(argc, argv.data()); });
        stdin = saved;
        fclose(empty);
        return 0;
    }
    const command_line &cli = programs[program];
    active_command_line = &cli;
    int mode = (flags >> 1) % 3;
    int ac = argc;
    char **av = argv.data();
    // A conversion cut short keeps what it made for the rest of the run, as
    // the program would: not a leak of the parser's.
    __lsan_disable();
    int status = run_until_exit([&] { cli.convert_compat_args(&ac, &av); });
    __lsan_enable();
    if (status < 0)
        run_until_exit([&] { parse_words(cli, mode, ac, av); });
    if (av != argv.data())
        free_converted(av, argv.data(), argc);
    active_command_line = nullptr;
    return 0;
}
