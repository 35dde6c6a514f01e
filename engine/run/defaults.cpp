// Settings from the defaults file: the FIFO size keys and the archive device
// entries ("archive0=" ... "archive9=").
#include "engine/run/defaults.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/format/tarfield.h"
#include "engine/run/optvalues.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "support/default.h"
#include "support/diag.h"

static const char default_defaults_file[] = "/etc/default/vesk";

const char *defaults_file_name(const char *name) { return name ? name : default_defaults_file; }

int open_defaults_file(const char *name) { return open_default_file(defaults_file_name(name)); }

// The value of key in the defaults file through parse_number_long; ends the
// program with message when the value is refused. False when there is no entry.
static bool read_fifo_key(const char *key, int64_t *value, const char *message)
{
    const char *text = find_default_entry(key);
    if (!text)
        return false;
    std::string copy = text;
    if (parse_number_long(copy.c_str(), value) != 1)
        fatal_code(-1, "%s", message);
    return true;
}

void read_fifo_size_defaults(int64_t *size, const char *name)
{
    int64_t s = size ? *size : 0;
    int64_t max = -1;
    if (s <= 0 && open_defaults_file(name) == 0)
        read_fifo_key("VESK_FIFOSIZE=", &s, "Bad fifo size default.\n");
    if (s > 0) {
        if (open_defaults_file(name) == 0)
            read_fifo_key("VESK_FIFOSIZE_MAX=", &max, "Bad max fifo size default.\n");
        // A missing maximum counts as -1: the size is then left alone.
        if (max < s)
            s = max;
    }
    if (s > 0 && size)
        *size = s;
    close_default_file();
}

// The fields of an entry, split at blanks and tabs.
static std::vector<std::string> split_fields(const char *text)
{
    std::vector<std::string> fields;
    std::string word;
    for (const char *p = text;; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\0') {
            if (!word.empty())
                fields.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    return fields;
}

bool read_archive_entry(const char *key, const char *name)
{
    const char *file = defaults_file_name(name);
    if (open_defaults_file(name) != 0)
        return false;
    const char *entry = find_default_entry(key);
    if (!entry) {
        error_code(-1, "Missing or invalid '%s' entry in %s.\n", key, file);
        close_default_file();
        return false;
    }
    std::vector<std::string> fields = split_fields(entry);
    close_default_file();
    if (fields.empty()) {
        error_code(-1, "'%s' entry in %s is empty!\n", key, file);
        return false;
    }
    // The device name is owned here; a later lookup replaces it.
    static char *device = nullptr;
    free(device);
    device = strdup_or_exit(fields[0].c_str());
    opt_archive_names[0] = device;

    if (fields.size() < 2) {
        error_code(-1, "Block component missing in '%s' entry in %s.\n", key, file);
        return false;
    }
    int64_t block_size = 0;
    if (parse_number_blocks(fields[1].c_str(), &block_size) != 1)
        fatal_code(-1, "Bad blocksize entry for '%s' in %s.\n", key, file);
    // A record is whole 512-byte blocks, at least one.
    if (block_size < TAR_BLOCK_SIZE || block_size > 2147483647 || block_size % TAR_BLOCK_SIZE != 0)
        fatal_code(-1, "Invalid blocksize '%s'.\n", fields[1].c_str());
    opt_block_size = block_size;
    opt_blocks = (int)(block_size / TAR_BLOCK_SIZE);

    if (fields.size() < 3) {
        error_code(-1, "Size component missing in '%s' entry in %s.\n", key, file);
        return false;
    }
    uint64_t tape_size = 0;
    if (parse_number_kbytes(fields[2].c_str(), &tape_size) != 1 || (int64_t)tape_size < 0)
        fatal_code(-1, "Bad size entry for '%s' in %s.\n", key, file);
    opt_tape_size = tape_size / TAR_BLOCK_SIZE;

    if (fields.size() >= 4)
        opt_not_tape = (fields[3][0] == 'n' || fields[3][0] == 'N');
    return true;
}
