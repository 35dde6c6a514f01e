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

#include "engine/format/detect.h"
#include "engine/format/device.h"
#include "engine/fs/names.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/compress.h"
#include "engine/io/volinfo.h"
#include "engine/io/xheader.h"
#include "engine/ops/list.h"
#include "engine/run/runreset.h"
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
}

// Each input starts as a new run of "welmot -tvf": the options and the run
// state put back, then what the main flow sets before the operation, at a
// fixed time.
void start_run(size_t size)
{
    reset_options();
    reset_run_state();
    opt_list = 1;
    opt_verbose = 2;
    opt_archive_names[0] = archive_path;
    opt_archive_count = 1;
    current_archive_index = 0;
    // The length's low bits pick a few reading options, so that each input
    // keeps its meaning while mutations reach every combination.
    opt_read_full_records = size & 1;
    opt_ignore_zeros = (size >> 1) & 1;
    init_minor_bits(0);
    init_global_info_buffers();
    defer_nobody_ids();
    run_timestamp.sec = 1800000000;
    recent_window_end = run_timestamp.sec + 60;
    recent_window_begin = run_timestamp.sec - 15552000;
    init_volume_info();
}

// A compressed archive would start an external decompressor: not this road.
bool starts_compressed(const uint8_t *data, size_t size)
{
    unsigned char block[512] = {};
    for (size_t i = 0; i < size && i < sizeof block; i++)
        block[i] = data[i];
    return detect_header_type(block, false) == HT_UNDEFINED && detect_compression(block) != CMP_UNKNOWN;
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
    start_run(size);
    int blocks = (size >> 2) & 1 ? 1 : 20;
    run_until_exit([&] {
        init_archive_buffer(blocks);
        open_archive();
        list_archive();
    });
    close_archive();  // as the end of a run does
    return 0;
}
