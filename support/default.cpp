// Defaults-file reader.
#include "support/default.h"

#include <cstring>

FILE *default_file = nullptr;

// Lines of up to 510 characters and their newline fit.
static char default_line[512];

int close_default_file()
{
    if (!default_file)
        return 0;
    int r = std::fclose(default_file);
    default_file = nullptr;
    return r;
}

int open_default_file(const char *name)
{
    close_default_file();
    if (!name)
        return 0;
    default_file = std::fopen(name, "re");
    return default_file ? 0 : -1;
}

void rewind_default_file()
{
    if (default_file)
        std::rewind(default_file);
}

const char *find_next_default_entry(const char *key)
{
    if (!default_file || !key)
        return nullptr;
    size_t key_length = std::strlen(key);
    while (std::fgets(default_line, sizeof default_line, default_file)) {
        size_t length = std::strlen(default_line);
        // A cut line, a last line without newline or one starting with NUL ends the search.
        if (length == 0 || default_line[length - 1] != '\n')
            return nullptr;
        default_line[length - 1] = '\0';
        if (std::strncmp(default_line, key, key_length) == 0)
            return default_line + key_length;
    }
    return nullptr;
}

const char *find_default_entry(const char *key)
{
    if (!default_file)
        return nullptr;
    std::rewind(default_file);
    return find_next_default_entry(key);
}

int control_default_file(int, ...) { return 0; }
