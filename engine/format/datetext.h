// Dates as text.
#pragma once

#include <cstdint>

// The host's calendar text of a time in the fixed English form
// "Www Mmm dd hh:mm:ss yyyy" (local time), "the epoch" for 0, and
// "(date out of range)" for a time the host cannot break down. The text
// lives until the next call.
const char *date_text(int64_t seconds);
