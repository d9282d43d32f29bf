/*
 * Turns the command line into one arguments value with the help of glibc's argp. At static
 * initialisation all_options joins the fixed option table with one entry for each molecule switch,
 * and the parser object holds the result. parse_command_line hands argp a fresh arguments value,
 * and argp calls parse_opt for each option and file name, which checks the text and fills in a
 * field. Rules that involve several options wait for the end-of-input key, because options may
 * come in any order. A bad value ends the program through argp_error, so callers receive arguments
 * that passed the checks here.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <argp.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --version: the version, and what this build can do, so that a slow
// symmetric pair on a build without nauty is explained.
void print_version(FILE* out, argp_state*)
{
    fprintf(out, "mcis 0.3.0\n");
    fprintf(out, "symmetry pruning: %s\n", mcis::symmetry_in_build() ? "built in (nauty)" : "not built in (no nauty)");
    fprintf(out, "GPU backend: %s\n", mcis::cuda_in_build() ? "built in" : "not built in");
}

} // namespace

extern "C" {
// argp looks this variable up by its C name, so it has to sit outside the namespaces with C
// linkage. A non-null hook is also what makes argp offer --version.
void (*argp_program_version_hook)(FILE*, argp_state*) = print_version;
}

namespace mcis::cli {
namespace {

// Keys start at 256, above every character code, so argp gives these options no short form.
// KEY_SWITCH has to stay last: the molecule switches take the values from it upwards, and a key
// added after it would collide with the second switch.
enum long_only_keys {
    KEY_DEVICE = 256,
    KEY_THREADS,
    KEY_STATS,
    KEY_INPUT_IDS,
    KEY_JSON,
    KEY_BATCH,
    KEY_FORMAT,
    KEY_LABELS,
    KEY_LABEL_MOD,
    KEY_DIRECTED,
    KEY_NO_GREEDY,
    KEY_WITHOUT,
    KEY_PROGRESS,
    KEY_PROOF,
    KEY_PROOF_PARTS,
    KEY_PROOF_DISK,
    KEY_DRAW,
    KEY_ATOM_COMPARE,
    KEY_BOND_COMPARE,
    KEY_INDUCED,
    KEY_SWITCH // molecule_switches[k] is KEY_SWITCH + k
};

// Switches off each measure of a comma-separated list.
void switch_off(arguments& a, const char* list, argp_state* state)
{
    // For "a,b" the first pass handles "a" and leaves "b"; the second finds no comma, takes the
    // whole rest and stops. An empty item, as in "a,,b" or a trailing comma, matches no measure
    // and is refused like an unknown name.
    std::string rest = list;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string name = rest.substr(0, comma);
        bool known = false;
        for (unsigned k = 0; k < search_measure_count; k++)
            if (name == search_measures[k].name) {
                // The table stores a pointer to member for each measure, so a new row there
                // becomes switchable without a change in this loop.
                a.measures.*search_measures[k].field = false;
                known = true;
            }
        if (!known) {
            std::string names;
            for (unsigned k = 0; k < search_measure_count; k++)
                names += std::string(names.empty() ? "" : ", ") + search_measures[k].name;
            argp_error(state, "--without takes measures among %s, not '%s'", names.c_str(), name.c_str());
        }
        if (comma == std::string::npos)
            break;
        rest = rest.substr(comma + 1);
    }
}

// Digits with an optional fraction ("10", "0.5", ".5", "5."), nothing else:
// no sign, no spaces, no hexadecimal or exponent, which strtod would take.
// A number of bytes, with K, M or G multiplying it (at most 1 TiB).
long long byte_count(argp_state* state, const char* option, const char* arg)
{
    // end stays null unless the text starts with a digit. That test comes first because strtoull
    // itself would skip leading spaces and accept a sign.
    char* end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so an old value would make
    // a good number look bad.
    errno = 0;
    const unsigned long long n = std::isdigit(static_cast<unsigned char>(*arg)) ? strtoull(arg, &end, 10) : 0;
    // -1 marks a bad suffix. Nothing after the digits means a shift of 0, and exactly one
    // character after them must be K, M or G; "4MB" leaves two characters and keeps -1.
    int shift = -1;
    if (end && !*end)
        shift = 0;
    else if (end && !end[1])
        shift = *end == 'K' ? 10 : *end == 'M' ? 20 : *end == 'G' ? 30 : -1;
    // The limit is shifted down instead of n being shifted up, so the test can't overflow, and
    // shift < 0 is tested first because a negative shift is undefined. "4M" gives n = 4 and shift
    // = 20, is compared with 2^40 >> 20 = 1048576, passes, and returns 4194304. "1024G" is exactly
    // the limit and is still accepted.
    if (!end || end == arg || errno || shift < 0 || n > (1ull << 40) >> shift)
        argp_error(state, "%s takes a number of bytes, such as 4M or 65536, not '%s'", option, arg);
    return static_cast<long long>(n << shift);
}

// Callers run this before strtod, whose own syntax is wider. Digits on both sides of the point are
// counted together, so "5." and ".5" pass with one digit each, while "." and the empty text have
// none and fail. "1.2.3" fails because the scan stops at the second point.
bool plain_decimal(const char* text)
{
    size_t digits = 0;
    const char* p = text;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        digits++;
    if (*p == '.')
        for (p++; isdigit(static_cast<unsigned char>(*p)); p++)
            digits++;
    return digits > 0 && *p == '\0';
}

// --without's help: the measures' names and what each does, from their list.
const char* without_help()
{
    // The option table keeps just the character pointer, so the text must live as long as the
    // program; a local string would leave that pointer dangling.
    static const std::string text = [] {
        std::string t = "Switch off measures that speed the search up, to see what each is worth (the answer stays the "
                        "same): ";
        for (unsigned k = 0; k < search_measure_count; k++)
            t += std::string(k ? ", " : "") + search_measures[k].name + " (" + search_measures[k].what + ")";
        return t;
    }();
    return text.c_str();
}

char doc[] = "Find a maximum isomorphic graph: the largest common induced subgraph of the graphs in FILENAME1 and "
             "FILENAME2, a largest one-to-one vertex mapping under which mapped vertices are adjacent exactly when "
             "their partners are. Either file name may be '-', standard input (its format from -l or --format, "
             "else ARG binary).";
char args_doc[] = "FILENAME1 FILENAME2";

// Each key here needs its case in parse_opt. The last number is the help group: 0 for the graph
// options, 1 for the molecule ones. The table has no end marker of its own, so argp must get the
// copy that all_options builds, not this array.
argp_option options[] = {
    {"verbose", 'v', nullptr, 0, "Verbose output", 0},
    {"lad", 'l', nullptr, 0, "Read LAD format", 0},
    {"format", KEY_FORMAT, "arg|lad|vlad|dimacs", 0,
     "File format of both graphs: arg (the default: the ARG database's binary words), lad, vlad (LAD with a "
     "label before each vertex's neighbour count) or dimacs (p edge / e / n lines); -l means --format=lad",
     0},
    {"labels", KEY_LABELS, "vertex|edge|both", 0,
     "Mapped vertices must carry equal labels (vertex), mapped edges equal labels (edge), or both; off by default", 0},
    {"label-mod", KEY_LABEL_MOD, "K", 0, "Compare labels modulo K (as the literature's labelled ARG experiments do)",
     0},
    {"directed", KEY_DIRECTED, nullptr, 0,
     "Arcs must map to arcs in the same direction; without it arcs are read as undirected edges", 0},
    {"timeout", 't', "SECONDS", 0,
     "Stop after SECONDS (a decimal number, such as 0.5) and report the best mapping found; 0 or inf means no limit",
     0},
    {"connected", 'c', nullptr, 0, "Solve max common CONNECTED subgraph problem", 0},
    {"device", KEY_DEVICE, "auto|gpu|cpu", 0,
     "Where the search runs: auto (the default) uses the GPU when one is usable, else the CPU", 0},
    {"threads", KEY_THREADS, "N", 0, "Worker threads of the CPU backend (default: every core)", 0},
    {"stats", KEY_STATS, nullptr, 0, "Print search statistics on standard error", 0},
    {"input-ids", KEY_INPUT_IDS, nullptr, 0, "Print the mapping in the vertex numbering of the input files", 0},
    {"json", KEY_JSON, nullptr, 0,
     "Print the result as one JSON object on standard output; all other text goes to standard error", 0},
    {"no-greedy", KEY_NO_GREEDY, nullptr, 0,
     "Skip the greedy dive that gives the exact search its starting mapping (for measuring what it is worth)", 0},
    {"without", KEY_WITHOUT, "MEASURE,...", 0, without_help(), 0},
    {"progress", KEY_PROGRESS, "SECONDS", OPTION_ARG_OPTIONAL,
     "A status line on standard error every SECONDS (default 5) while the search runs: the time, the best size, the "
     "upper bound and the node rate; on by default while standard error is a terminal, --progress=0 switches it off",
     0},
    {"proof", KEY_PROOF, "PREFIX", 0,
     "Write a certificate of optimality: PREFIX.opb (the pair's pseudo-Boolean model) and PREFIX.pbp (a VeriPB proof "
     "of the search), which `veripb PREFIX.opb PREFIX.pbp` checks; the search then runs on the CPU "
     "threads, without the measures whose steps the proof does not log",
     0},
    {"proof-parts", KEY_PROOF_PARTS, "BYTES", OPTION_ARG_OPTIONAL,
     "With --proof: write the proof in parts that check on every core (python3 -m mcis.certificates --jobs): "
     "PREFIX.pbp the top of the tree, each part of at least BYTES (default 256K; K, M and G multiply) its own "
     "PREFIX.part-K.pbp, listed in PREFIX.parts",
     0},
    {"proof-disk", KEY_PROOF_DISK, "BYTES", 0,
     "With --proof-parts: wait while the parts written and not yet removed by a check that follows the run "
     "(python3 -m mcis.certificates --follow --remove) and the steps of the parts being searched take more than "
     "BYTES of disk",
     0},
    {"batch", KEY_BATCH, "LIST", 0,
     "Solve every pair that LIST names, one pair of file names per line (relative names are beside LIST; LIST - "
     "is standard input, whose names are from the current directory), and print one JSON object per pair "
     "(JSON Lines)",
     0},
    {nullptr, 0, nullptr, 0,
     "Molecules: FILENAME1 and FILENAME2 may be SMILES strings or .mol, .sdf or .smi files (with "
     "pip install 'mcis[chem]'); the common substructure is connected and largest in bonds, as RDKit's FindMCS finds "
     "it, and -t, --threads, --json and --progress hold as for graphs:",
     1},
    {"draw", KEY_DRAW, "FILE", 0, "Draw both molecules with the common substructure highlighted (FILE.svg or FILE.png)",
     1},
    {"atom-compare", KEY_ATOM_COMPARE, "elements|any|isotopes", 0, "What mapped atoms share (default: elements)", 1},
    {"bond-compare", KEY_BOND_COMPARE, "order|order_exact|any", 0,
     "What mapped bonds share (default: order, single and aromatic bonds matching each other)", 1},
    {"induced", KEY_INDUCED, nullptr, 0,
     "The common connected induced substructure, largest in atoms: every bond among the mapped atoms is mapped", 1},
};

// The options above, then one for each molecule switch, then the end.
const argp_option* all_options()
{
    static const std::vector<argp_option> all = [] {
        static std::vector<std::string> names;
        // The entries point into these strings. Without the reserve, growth would move them, and a
        // short string keeps its characters inside the object, so pointers taken earlier would
        // dangle.
        names.reserve(molecule_switch_count);
        std::vector<argp_option> v(std::begin(options), std::end(options));
        for (unsigned k = 0; k < molecule_switch_count; k++) {
            names.push_back(molecule_option(k));
            // The cast is needed because KEY_SWITCH + k is unsigned, and braces don't allow
            // narrowing it to the int key.
            v.push_back(
                {names.back().c_str(), static_cast<int>(KEY_SWITCH + k), nullptr, 0, molecule_switches[k].what, 1});
        }
        // argp finds the end of the table by an entry with no name, key, text or group. The
        // "Molecules:" heading also lacks a name and key, but its text and group keep it from
        // ending the list.
        v.push_back({nullptr, 0, nullptr, 0, nullptr, 0});
        return v;
    }();
    return all.data();
}

// argp calls this once for each option and file name, and again for its own special keys. Most
// cases assign, so the last use of an option wins: "-l --format=vlad" reads vlad. --without
// instead adds up over repeated uses.
error_t parse_opt(int key, char* arg, argp_state* state)
{
    arguments& a = *static_cast<arguments*>(state->input);
    switch (key) {
    case 'v': a.verbose = true; break;
    case 'l':
        a.format = file_format::lad;
        // Records that the user chose, which format_of needs in order to tell an explicit choice
        // from the default value.
        a.format_given = true;
        break;
    case KEY_FORMAT:
        a.format_given = true;
        if (strcmp(arg, "arg") == 0 || strcmp(arg, "binary") == 0)
            a.format = file_format::binary;
        else if (strcmp(arg, "lad") == 0)
            a.format = file_format::lad;
        else if (strcmp(arg, "vlad") == 0)
            a.format = file_format::vlad;
        else if (strcmp(arg, "dimacs") == 0)
            a.format = file_format::dimacs;
        else
            argp_error(state, "--format takes arg, lad, vlad or dimacs, not '%s'", arg);
        break;
    case KEY_LABELS:
        if (strcmp(arg, "vertex") == 0)
            a.rules.labels = label_kind::vertex;
        else if (strcmp(arg, "edge") == 0)
            a.rules.labels = label_kind::edge;
        else if (strcmp(arg, "both") == 0)
            a.rules.labels = label_kind::both;
        else
            argp_error(state, "--labels takes vertex, edge or both, not '%s'", arg);
        break;
    case KEY_LABEL_MOD: {
        char* end = nullptr;
        long long k = strtoll(arg, &end, 10);
        // The upper bound is the largest uint32_t, so the cast below loses nothing. Overflowing
        // text needs no errno test: strtoll returns the largest long long, which the range
        // refuses.
        if (end == arg || *end != '\0' || k < 1 || k > 4294967295LL)
            argp_error(state, "--label-mod takes a whole number from 1 to 4294967295, not '%s'", arg);
        a.rules.label_mod = static_cast<uint32_t>(k);
        break;
    }
    case KEY_DIRECTED: a.rules.directed = true; break;
    case 'c': a.connected = true; break;
    case 't': {
        // Values beyond the clock's range, infinity among them, mean no
        // limit; a negative one, -0 too, stops at once.
        const bool negative = arg[0] == '-';
        const char* magnitude = negative ? arg + 1 : arg;
        if (!plain_decimal(magnitude) && strcmp(magnitude, "inf") != 0)
            argp_error(state, "-t takes a number of seconds, such as 10 or 0.5 (0 or inf: no limit), not '%s'", arg);
        a.timeout = strtod(arg, nullptr);
        // strtod turns "-0" into a negative zero, which equals 0 and would be taken for no limit,
        // so it becomes -1. "-2.5" is already below zero and stays as it is.
        if (negative && a.timeout == 0)
            a.timeout = -1;
        break;
    }
    case KEY_NO_GREEDY: a.measures.greedy_start = false; break;
    case KEY_WITHOUT: switch_off(a, arg, state); break;
    case KEY_DEVICE:
        if (strcmp(arg, "auto") == 0)
            a.where = device::automatic;
        else if (strcmp(arg, "gpu") == 0)
            a.where = device::gpu;
        else if (strcmp(arg, "cpu") == 0)
            a.where = device::cpu;
        else
            argp_error(state, "--device takes auto, gpu or cpu, not '%s'", arg);
        break;
    case KEY_THREADS: {
        char* end = nullptr;
        long n = strtol(arg, &end, 10);
        if (end == arg || *end != '\0' || n < 1 || n > 4096)
            argp_error(state, "--threads takes a whole number from 1 to 4096, not '%s'", arg);
        a.threads = static_cast<unsigned>(n);
        break;
    }
    case KEY_STATS: a.stats = true; break;
    case KEY_INPUT_IDS: a.input_ids = true; break;
    case KEY_JSON: a.json = true; break;
    case KEY_BATCH: a.batch = arg; break;
    case KEY_PROOF:
        if (!*arg)
            argp_error(state, "--proof takes a path prefix for the certificate's files");
        a.proof = arg;
        break;
    case KEY_PROOF_PARTS:
        // A null arg means the option came without a value, and the library's own default is used.
        // The mcis:: prefix is needed because plain options names the table above. The check at
        // the end reads a negative size as "not asked for", so --proof-parts=0 still counts as
        // given.
        a.proof_part_bytes =
            arg ? byte_count(state, "--proof-parts", arg) : static_cast<long long>(mcis::options{}.proof_part_bytes);
        break;
    case KEY_PROOF_DISK: a.proof_disk_bytes = byte_count(state, "--proof-disk", arg); break;
    case KEY_PROGRESS:
        if (arg && !plain_decimal(arg))
            argp_error(state, "--progress takes a number of seconds, such as 5 or 0.5 (0: no status line), not '%s'",
                       arg);
        // The value is optional, so it must be attached with an equals sign: in "--progress 2" the
        // 2 is taken as a file name and the interval is 5. Unlike -t, this takes neither a sign
        // nor inf.
        a.progress_every = arg ? strtod(arg, nullptr) : 5;
        break;
    case KEY_DRAW:
        if (!*arg)
            argp_error(state, "--draw takes a file name ending in .svg or .png");
        a.chem.draw = arg;
        break;
    case KEY_ATOM_COMPARE: a.chem.atom_compare = arg; break;
    case KEY_BOND_COMPARE: a.chem.bond_compare = arg; break;
    case KEY_INDUCED: a.chem.induced = true; break;
    case ARGP_KEY_ARG:
        // The file names are kept as pointers to the command-line text, not as copies, so argv
        // must outlive the arguments.
        if (a.arg_num == 0)
            a.filename1 = arg;
        else if (a.arg_num == 1)
            a.filename2 = arg;
        else
            argp_error(state, "one pair at a time: '%s' is a third file name (--batch=LIST solves many pairs)", arg);
        a.arg_num++;
        break;
    // Runs after everything else has been read, so "--proof-parts a b --proof=p" passes even
    // though --proof comes last.
    case ARGP_KEY_END:
        if (a.proof_part_bytes >= 0 && !a.proof)
            argp_error(state, "--proof-parts cuts the proof that --proof=PREFIX writes: give --proof too");
        if (a.proof_disk_bytes > 0 && a.proof_part_bytes < 0)
            argp_error(state, "--proof-disk bounds the disk of a proof in parts: give --proof-parts too");
        if (a.batch && a.proof)
            argp_error(state, "--proof writes the certificate of one pair, not of a batch");
        if (a.batch && a.arg_num != 0)
            argp_error(state, "--batch takes its pairs from LIST, not from file names on the command line");
        if (a.arg_num < 2 && !a.batch) // two files make a pair
            argp_error(state, a.arg_num == 0 ? "missing FILENAME1 and FILENAME2" : "missing FILENAME2");
        // Standard input can be read through only once. The count is tested before strcmp, so both
        // names are set when they are compared.
        if (!a.batch && a.arg_num == 2 && strcmp(a.filename1, "-") == 0 && strcmp(a.filename2, "-") == 0)
            argp_error(state, "only one of the two graphs can come from standard input ('-')");
        break;
    default:
        // The switches have no case labels because their number comes from the table. With
        // KEY_SWITCH at 276, --match-valences has key 278, and 278 - 276 = 2 picks its row.
        if (key >= KEY_SWITCH && key < KEY_SWITCH + static_cast<int>(molecule_switch_count)) {
            a.chem.*molecule_switches[key - KEY_SWITCH].field = true;
            break;
        }
        // argp also sends keys that have no case here, such as the one that starts a parse; this
        // value tells it they were not handled, which it accepts for its special keys.
        return ARGP_ERR_UNKNOWN;
    }
    return 0;
}

} // namespace

// A row's position fixes its key, and its name gives the option. A new row with a field in
// molecule_settings is therefore enough to add a switch: all_options and parse_opt both work from
// this table.
const molecule_switch molecule_switches[] = {
    {"ring_matches_ring_only", &molecule_settings::ring_matches_ring_only,
     "Ring bonds and atoms match only ring bonds and atoms"},
    {"complete_rings_only", &molecule_settings::complete_rings_only,
     "Rings are matched whole or not at all (ring bonds match only ring bonds)"},
    {"match_valences", &molecule_settings::match_valences, "Mapped atoms have equal valences"},
    {"match_chiral_tag", &molecule_settings::match_chiral_tag,
     "A stereocentre mapped onto another keeps its handedness (an untagged atom matches any atom)"},
    {"match_formal_charge", &molecule_settings::match_formal_charge, "Mapped atoms have equal formal charges"},
};
const unsigned molecule_switch_count = sizeof molecule_switches / sizeof molecule_switches[0];

// Makes the option name from the row's name: "match_formal_charge" becomes "match-formal-charge".
// k is not checked and must be below molecule_switch_count.
std::string molecule_option(unsigned k)
{
    std::string name = molecule_switches[k].name;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

namespace {

// Filled at run time, since all_options() is a call. Objects in one file are initialised in order
// of definition, so this has to stay below the option table, whose --without entry is itself
// computed by a call.
argp parser = {all_options(), parse_opt, args_doc, doc, nullptr, nullptr, nullptr};

} // namespace

// An explicit format applies to both files, whatever their names. Without one, each path is judged
// by itself, so the two files of a pair can differ in format.
file_format format_of(const std::string& path, const arguments& a)
{
    return a.format_given ? a.format : format_of_name(path);
}

arguments parse_command_line(int argc, char** argv)
{
    arguments a;
    // The flags of 0 matter: with them argp_error prints its message and exits, as do --help and
    // --version. The checks in parse_opt rely on this, since the code after a failed one would go
    // on to use the bad value. With ARGP_NO_EXIT each of them would need its own return.
    argp_parse(&parser, argc, argv, 0, nullptr, &a);
    return a;
}

} // namespace mcis::cli
