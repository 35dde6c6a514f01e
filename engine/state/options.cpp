// The option state's variables, with their defaults (options.h).
#include "engine/state/options.h"

#include <cstring>

#define OPTION(type, name, value) type name = value;
#include "engine/state/optlist.h"
#undef OPTION

void reset_options()
{
    // The default made afresh and copied whole: an array's rows as well.
#define OPTION(type, name, value)                                                                            \
    {                                                                                                        \
        type fresh = value;                                                                                  \
        memcpy(&name, &fresh, sizeof name);                                                                  \
    }
#include "engine/state/optlist.h"
#undef OPTION
}
