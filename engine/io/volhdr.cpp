// Volume headers and volume labels.
#include "engine/io/volhdr.h"

#include <cstdlib>
#include <cstring>

#include "engine/format/datetext.h"
#include "engine/format/props.h"
#include "engine/io/medium.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/format.h"

namespace {

volume_info own_volinfo;
volume_info read_volinfo;

const char *copy_or_null(const char *text) { return text ? strdup_or_exit(text) : nullptr; }

}  // namespace

volume_info *own_volinfo_ptr = &own_volinfo;
volume_info *read_volinfo_ptr = &read_volinfo;

void init_volume_info()
{
    volume_info &v = own_volinfo;
    v = volume_info{};
    v.vi_release = version_string;
    v.vi_archtype = opt_forced_header_type;
    v.vi_dumptype = DT_NONE;
    v.vi_dumplevel = opt_dump_level;
    v.vi_reflevel = -1;
    v.vi_dumpdate = run_timestamp.sec;
    v.vi_dumpdate_usec = run_timestamp.usec;
    v.vi_volno = 1;
    v.vi_blocksize = opt_blocks;
    v.vi_flags =
        VI_RELEASE | VI_DUMPLEVEL | VI_REFLEVEL | VI_DUMPDATE | VI_VOLNO | VI_BLOCKOFF | VI_BLOCKSIZE;
}

void clear_volume_info()
{
    volume_info &v = read_volinfo;
    for (const char *text : {v.vi_label, v.vi_hostname, v.vi_filesys, v.vi_device, v.vi_release})
        free((void *)text);
    v = volume_info{};
}

void adopt_volume_info(const volume_info *read)
{
    volume_info &v = own_volinfo;
    if (v.vi_flags & VI_ADOPTED)
        return;
    v = *read;
    v.vi_label = copy_or_null(read->vi_label);
    v.vi_hostname = copy_or_null(read->vi_hostname);
    v.vi_filesys = copy_or_null(read->vi_filesys);
    v.vi_device = copy_or_null(read->vi_device);
    v.vi_release = copy_or_null(read->vi_release);
    if (read->vi_volno > 1)
        archive_stats.volno = read->vi_volno;
    v.vi_flags |= VI_ADOPTED;
}

const char *dump_type_name(int type)
{
    switch (type) {
    case DT_NONE: return "none";
    case DT_FULL: return "full";
    case DT_PARTIAL: return "partial";
    default: return "unknown";
    }
}

void print_volume_info(const volume_info *v)
{
    if (opt_verbose <= 0)
        return;
    FILE *out = verbose_stream;
    if (v->vi_label)
        print_to_stream(out, "Label       %s\n", v->vi_label);
    if (v->vi_hostname)
        print_to_stream(out, "Host name   %s\n", v->vi_hostname);
    if (v->vi_filesys)
        print_to_stream(out, "File system %s\n", v->vi_filesys);
    if (v->vi_device)
        print_to_stream(out, "Device      %s\n", v->vi_device);
    if (v->vi_release)
        print_to_stream(out, "Release     %s\n", v->vi_release);
    if (v->vi_archtype != 0)
        print_to_stream(out, "Archtype    %s\n", header_type_name(v->vi_archtype));
    if (v->vi_flags & VI_DUMPTYPE)
        print_to_stream(out, "Dumptype    %s\n", dump_type_name(v->vi_dumptype));
    if (v->vi_flags & VI_DUMPLEVEL)
        print_to_stream(out, "Dumplevel   %d\n", v->vi_dumplevel);
    if (v->vi_flags & VI_REFLEVEL)
        print_to_stream(out, "Reflevel    %d\n", v->vi_reflevel);
    if (v->vi_flags & VI_DUMPDATE)
        print_to_stream(out, "Dumpdate    %lld.%6.6lld (%s)\n", (long long)v->vi_dumpdate,
                        (long long)v->vi_dumpdate_usec, date_text(v->vi_dumpdate));
    if (v->vi_flags & VI_REFDATE)
        print_to_stream(out, "Refdate     %lld.%6.6lld (%s)\n", (long long)v->vi_refdate,
                        (long long)v->vi_refdate_usec, date_text(v->vi_refdate));
    if (v->vi_flags & VI_VOLNO)
        print_to_stream(out, "Volno       %d\n", v->vi_volno);
    if (v->vi_flags & VI_BLOCKOFF)
        print_to_stream(out, "Blockoff    %llu\n", (unsigned long long)v->vi_blockoff);
    if (v->vi_flags & VI_BLOCKSIZE)
        print_to_stream(out, "Blocksize   %d\n", v->vi_blocksize);
}
