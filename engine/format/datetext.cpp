// Dates as text.
#include "engine/format/datetext.h"

#include <ctime>

#include "support/format.h"

const char *date_text(int64_t seconds)
{
    // Each name takes three letters, so 3 * tm_wday or 3 * tm_mon points at its start and %.3s
    // stops after it: tm_mon 1 gives offset 3, "Feb".
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static char text[64];
    if (seconds == 0)
        return "the epoch";
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // The cast check turns away seconds that a narrower time_t cannot hold.
    if ((int64_t)t != seconds || !localtime_r(&t, &tm))
        return "(date out of range)";
    // The fixed English form of ctime, whatever the locale.
    format_to_buffer(text, sizeof text, "%.3s %.3s %2d %02d:%02d:%02d %d", days + 3 * tm.tm_wday,
                     months + 3 * tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return text;
}
