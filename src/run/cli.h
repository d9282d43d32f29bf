// Command line: argp options into the global run settings.
#pragma once

#include "run/run_state.h"

void set_default_arguments();
// Parses argv into `arguments`. argp ends the program itself on a usage
// error (status 64) and after its help options (status 0).
void parse_command_line(int argc, char** argv);
