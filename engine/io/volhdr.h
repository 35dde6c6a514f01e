// Volume headers and volume labels.
#pragma once

void init_volume_info();
