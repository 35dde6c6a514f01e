// The archivers' entry point; the command line is bound at link time.
#include "engine/vesk.h"

int main(int argc, char **argv) { return vesk_main(argc, argv); }
