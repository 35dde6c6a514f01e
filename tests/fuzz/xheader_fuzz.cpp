// The extended-header record parser alone: the input's first byte says whether
// the records are a member's or a global header's, the rest are the records,
// in a buffer of exactly their size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/xheader.h"
#include "engine/io/xheader.h"
#include "engine/run/runreset.h"
#include "tests/fuzz/fuzz_exit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        assign_program_name("welmot");
        ready = true;
    }
    if (size == 0)
        return -1;
    // Each input starts as a new run: no global values, keywords said or
    // volume records of the inputs before.
    reset_run_state();
    init_global_info_buffers();
    bool global = data[0] & 1;
    std::vector<char> records(data + 1, data + size);
    std::vector<char> name(NAME_BUFFER_BYTES), lname(NAME_BUFFER_BYTES);
    file_info info{};
    info.f_name = name.data();
    info.f_lname = lname.data();
    run_until_exit([&] {
        char *start = records.data();
        char *end = start + records.size();
        if (!global) {
            xhdr_target to = member_xhdr_target(&info);
            parse_xhdr_records(&to, start, end);
            return;
        }
        uint32_t before = global_info.f_xflags;
        xhdr_target to = global_xhdr_target();
        parse_xhdr_records(&to, start, end);
        finish_global_header();
        drop_withdrawn_globals(&info, before & ~global_info.f_xflags);
        merge_global_info(&info, &global_info);
        apply_global_info(&info);
    });
    return 0;
}
