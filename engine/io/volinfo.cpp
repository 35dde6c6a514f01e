// The own volume record: set up, taken over from the archive, printed.
#include "engine/io/volinfo.h"

#include <string>

#include "engine/format/datetext.h"
#include "engine/format/props.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The volume record this run writes, reached from other files through own_volinfo_ptr;
// forget_own_volume_info and init_volume_info reset it whole.
volume_info own_volinfo;

// The texts adopted into the own record, which may also point to the
// program's strings; kept for the run (a later label replaces the pointer).
std::string adopted_texts[5];

// With valid zero, field and keep are left as they were. Otherwise value is copied into keep and
// field points at the copy, so it stays usable after the read record changes. A null value gives
// an empty keep and a null field.
void adopt_text(const char *&field, std::string &keep, const char *value, int valid)
{
    if (!valid)
        return;
    keep = value ? value : "";
    field = value ? keep.c_str() : nullptr;
}

}  // namespace

volume_info *own_volinfo_ptr = &own_volinfo;

// The record is reset before the texts are cleared, so no field still points into a cleared
// string.
void forget_own_volume_info()
{
    own_volinfo = volume_info{};
    for (std::string &text : adopted_texts)
        text.clear();
}

// Volume 1, the run's timestamp as dump date and a reference level of -1 until an archive says
// otherwise. Label, host name, file system, device and dump type get no flag here. The reset flags
// also drop VI_ADOPTED, so the next adopt_volume_info takes effect again.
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

void adopt_volume_info(const volume_info *read)
{
    volume_info &v = own_volinfo;
    // Only the first call after init or forget takes over the archive's values; VI_ADOPTED makes
    // every later call return here.
    if (v.vi_flags & VI_ADOPTED)
        return;
    // Only what the archive states replaces the own values: a field the
    // global header left out must not come back as a zero that claims
    // something (a dump level 0, a host name asked for).
    int f = read->vi_flags;
    // One slot per text field, in the order below; each slot holds the copy its field points to.
    std::string *keep = adopted_texts;
    adopt_text(v.vi_label, keep[0], read->vi_label, f & VI_LABEL);
    adopt_text(v.vi_hostname, keep[1], read->vi_hostname, f & VI_HOSTNAME);
    adopt_text(v.vi_filesys, keep[2], read->vi_filesys, f & VI_FILESYS);
    adopt_text(v.vi_device, keep[3], read->vi_device, f & VI_DEVICE);
    adopt_text(v.vi_release, keep[4], read->vi_release, f & VI_RELEASE);
    if (f & VI_ARCHTYPE)
        v.vi_archtype = read->vi_archtype;
    if (f & VI_DUMPTYPE)
        v.vi_dumptype = read->vi_dumptype;
    if (f & VI_DUMPLEVEL)
        v.vi_dumplevel = read->vi_dumplevel;
    if (f & VI_REFLEVEL)
        v.vi_reflevel = read->vi_reflevel;
    if (f & VI_DUMPDATE) {
        v.vi_dumpdate = read->vi_dumpdate;
        v.vi_dumpdate_usec = read->vi_dumpdate_usec;
    }
    if (f & VI_REFDATE) {
        v.vi_refdate = read->vi_refdate;
        v.vi_refdate_usec = read->vi_refdate_usec;
    }
    // A read volume number above 1 also moves the run's volume counter. For example, read 3 sets
    // both to 3, while read 1 leaves the counter as it was.
    if (f & VI_VOLNO) {
        v.vi_volno = read->vi_volno;
        if (read->vi_volno > 1)
            archive_stats.volno = read->vi_volno;
    }
    if (f & VI_BLOCKOFF)
        v.vi_blockoff = read->vi_blockoff;
    if (f & VI_BLOCKSIZE)
        v.vi_blocksize = read->vi_blocksize;
    // The read flags join those already set, and VI_ADOPTED is set whether or not the archive's
    // flags held it.
    v.vi_flags |= (f & ~VI_ADOPTED) | VI_ADOPTED;
}

// An archive type read from an archive may be one no table row names.
static const char *archtype_name(int type)
{
    // Types of 0, negative ones or those above HT_MAX print as "UNDEFINED" instead of indexing the
    // name table.
    return type > 0 && type <= HT_MAX ? header_type_name(type) : "UNDEFINED";
}

// Text fields print whenever they are non-null, and the archive type whenever it is nonzero; the
// other fields print only under their flags. Microseconds are zero-padded to six digits, so 100 s
// and 5 µs print as "100.000005".
void print_volume_info(const volume_info *v)
{
    if (opt_verbose <= 0)
        return;
    FILE *out = verbose_stream;
    if (v->vi_label)
        print_to_stream(out, "Label       %s\n", shown(v->vi_label));
    if (v->vi_hostname)
        print_to_stream(out, "Host name   %s\n", shown(v->vi_hostname));
    if (v->vi_filesys)
        print_to_stream(out, "File system %s\n", shown(v->vi_filesys));
    if (v->vi_device)
        print_to_stream(out, "Device      %s\n", shown(v->vi_device));
    if (v->vi_release)
        print_to_stream(out, "Release     %s\n", shown(v->vi_release));
    if (v->vi_archtype != 0)
        print_to_stream(out, "Archtype    %s\n", archtype_name(v->vi_archtype));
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
