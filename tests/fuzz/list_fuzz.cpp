// The whole read road of list mode on an archive from the input: recognition,
// every header layout, long names, extended headers, cpio headers, sparse
// maps, volume headers, member data skipped. The bytes reach the record
// buffer through the medium as a file (a memfd), as in "welmot -tvf".
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "engine/format/detect.h"
#include "engine/format/device.h"
#include "engine/format/xheader.h"
#include "engine/fs/names.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/compress.h"
#include "engine/io/volinfo.h"
#include "engine/io/xheader.h"
#include "engine/ops/lhash.h"
#include "engine/ops/list.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "tests/fuzz/fuzz_exit.h"

namespace {

int archive_fd = -1;
char archive_path[64];

void set_up_once()
{
    setenv("TZ", "UTC", 1);
    tzset();
    assign_program_name("welmot");
    archive_fd = memfd_create("archive", 0);
    if (archive_fd < 0)
        abort();
    snprintf(archive_path, sizeof archive_path, "/proc/self/fd/%d", archive_fd);
    opt_list = 1;
    opt_verbose = 2;
    opt_archive_names[0] = archive_path;
    opt_archive_count = 1;
    current_archive_index = 0;
    init_minor_bits(0);
    init_nobody_ids();
    init_global_info_buffers();
    run_timestamp.sec = 1800000000;
    recent_window_end = run_timestamp.sec + 60;
    recent_window_begin = run_timestamp.sec - 15552000;
}

// A compressed archive would start an external decompressor: not this road.
bool starts_compressed(const uint8_t *data, size_t size)
{
    unsigned char block[512] = {};
    for (size_t i = 0; i < size && i < sizeof block; i++)
        block[i] = data[i];
    return detect_header_type(block, false) == HT_UNDEFINED && detect_compression(block) != CMP_UNKNOWN;
}

// The volume records start afresh, as in a new run (the texts adopted from
// a previous input belong to the volume module, which keeps them).
void reset_volume_records()
{
    clear_volume_info();
    init_volume_info();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        set_up_once();
        ready = true;
    }
    if (starts_compressed(data, size))
        return -1;
    if (ftruncate(archive_fd, 0) != 0 || pwrite(archive_fd, data, size, 0) != (ssize_t)size)
        abort();
    // The length's low bits pick a few reading options, so that each input
    // keeps its meaning while mutations reach every combination.
    opt_read_full_records = size & 1;
    opt_ignore_zeros = (size >> 1) & 1;
    int blocks = (size >> 2) & 1 ? 1 : 20;
    hdrtype = HT_XVESK;
    opt_forced_header_type = 0;
    detected_compression = 0;
    opt_gzip = opt_bzip2 = opt_compress = 0;
    init_global_info();
    reset_xattr_list();
    forget_unknown_keywords();
    reset_volume_records();
    run_until_exit([&] {
        init_archive_buffer(blocks);
        open_archive();
        list_archive();
    });
    close_archive();
    release_archive_buffer();
    clear_link_table();
    return 0;
}
