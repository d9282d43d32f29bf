/*
 * Turns the command line into the global `arguments` that the rest of the run reads. The settings
 * are first reset to their defaults, then argp walks argv and calls parse_opt for each option and
 * file name and once more at the end. The reset has to come first, since it would wipe whatever
 * had been parsed.
 */
#include "run/cli.h"

#include <argp.h>
#include <cstdlib>
#include <cstring>

// Numbering from 256 keeps these keys clear of every character code, so argp offers them as long
// options without a short letter.
enum long_only_keys { KEY_DEVICE = 256, KEY_THREADS, KEY_STATS, KEY_INPUT_IDS, KEY_JSON };

static char doc[] = "Find a maximum isomorphic graph";
static char args_doc[] = "FILENAME1 FILENAME2";

static argp_option options[] = {
    {"verbose", 'v', nullptr, 0, "Verbose output", 0},
    {"lad", 'l', nullptr, 0, "Read LAD format", 0},
    {"timeout", 't', "timeout", 0, "Set timeout of TIMEOUT seconds", 0},
    {"connected", 'c', nullptr, 0, "Solve max common CONNECTED subgraph problem", 0},
    {"device", KEY_DEVICE, "auto|gpu|cpu", 0,
     "Where the search runs: auto (the default) uses the GPU when one is usable, else the CPU", 0},
    {"threads", KEY_THREADS, "N", 0, "Worker threads of the CPU backend (default: every core)", 0},
    {"stats", KEY_STATS, nullptr, 0, "Print search statistics on standard error", 0},
    {"input-ids", KEY_INPUT_IDS, nullptr, 0, "Print the mapping in the vertex numbering of the input files", 0},
    {"json", KEY_JSON, nullptr, 0,
     "Print the result as one JSON object on standard output; all other text goes to standard error", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
};

// The zero fill is itself the default for the other fields: no time limit, 0 threads for every
// core, and arg_num 0 so that the first file name lands in filename1.
void set_default_arguments()
{
    memset(&arguments, 0, sizeof arguments);
    arguments.device = BACKEND_AUTO;
}

// argp_error and argp_usage end the program here, so the cases need no return after them.
static error_t parse_opt(int key, char* arg, argp_state* state)
{
    switch (key) {
    case 'v': arguments.verbose = true; break;
    case 'l': arguments.lad = true; break;
    case 'c': arguments.connected = true; break;
    case 't':
        // Not validated: leading digits count, anything else gives 0 (no limit),
        // and values beyond 32 bits keep their low 32 bits.
        arguments.timeout = static_cast<int32_t>(static_cast<uint32_t>(strtol(arg, nullptr, 10)));
        break;
    case KEY_DEVICE:
        if (strcmp(arg, "auto") == 0)
            arguments.device = BACKEND_AUTO;
        else if (strcmp(arg, "gpu") == 0)
            arguments.device = BACKEND_GPU;
        else if (strcmp(arg, "cpu") == 0)
            arguments.device = BACKEND_CPU;
        else
            argp_error(state, "--device takes auto, gpu or cpu, not '%s'", arg);
        break;
    case KEY_THREADS: {
        char* end = nullptr;
        long n = strtol(arg, &end, 10);
        // `end == arg` catches text without digits and `*end` a tail as in "8x"; a number too long
        // for strtol comes back as the largest long and fails the upper limit.
        if (end == arg || *end != '\0' || n < 1 || n > 4096)
            argp_error(state, "--threads takes a whole number from 1 to 4096, not '%s'", arg);
        arguments.threads = static_cast<unsigned>(n);
        break;
    }
    case KEY_STATS: arguments.stats = true; break;
    case KEY_INPUT_IDS: arguments.input_ids = true; break;
    case KEY_JSON: arguments.json = true; break;
    case ARGP_KEY_ARG:
        // The pointers are kept without copying, so argv has to outlive `arguments`.
        if (arguments.arg_num == 0)
            arguments.filename1 = arg;
        else if (arguments.arg_num == 1)
            arguments.filename2 = arg;
        else
            argp_usage(state);
        arguments.arg_num++;
        break;
    case ARGP_KEY_END:
        if (arguments.arg_num == 0)
            argp_usage(state);
        break;
    // argp sends further keys of its own through this function and needs this code to handle them
    // itself.
    default: return ARGP_ERR_UNKNOWN;
    }
    return 0;
}

static argp parser = {options, parse_opt, args_doc, doc, nullptr, nullptr, nullptr};

void parse_command_line(int argc, char** argv)
{
    set_default_arguments();
    argp_parse(&parser, argc, argv, 0, nullptr, nullptr);
}
