// Extended headers: reading extended-header members and the global values.
#pragma once

void init_global_info_buffers();
