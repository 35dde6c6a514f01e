// List mode. Its lines are printed by engine/io/listline.
#pragma once

void list_archive();
