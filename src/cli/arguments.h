// The command line of the mcis program.
#pragma once

#include <cstdint>

#include "mcis/mcis.h"

namespace mcis::cli {

// How molecules are compared (SMILES strings, .mol, .sdf and .smi files),
// as the Python package's mcis.chem.find_mcs names it; null: its default.
struct molecule_settings {
    const char* draw = nullptr; // an SVG or PNG of both, the common part highlighted
    const char* atom_compare = nullptr;
    const char* bond_compare = nullptr;
    bool ring_matches_ring_only = false;
    bool complete_rings_only = false;
    bool match_valences = false;
    bool match_chiral_tag = false;
    bool match_formal_charge = false;
    bool induced = false;
};

// The comparisons that are on or off, under find_mcs's keyword names: the
// option is the name with dashes. The options, their help, the settings
// handed to the Python front end and the refusal of them for graphs are
// all made from this list. (--induced is apart: it also asks for atoms.)
struct molecule_switch {
    const char* name;
    bool molecule_settings::*field;
    const char* what;
};
extern const molecule_switch molecule_switches[];
extern const unsigned molecule_switch_count;
// Switch k's option: its name with dashes, without the leading "--".
std::string molecule_option(unsigned k);

struct arguments {
    bool verbose = false;
    file_format format = file_format::binary; // -l and --format
    bool format_given = false;                // else each file's suffix decides
    match_rules rules;                        // --labels, --label-mod, --directed
    bool connected = false;
    double timeout = 0; // seconds; 0: no limit
    // The search's measures, all on unless --without
    // (or --no-greedy) names them.
    measure_switches measures;
    const char* filename1 = nullptr;
    const char* filename2 = nullptr;
    int arg_num = 0;
    device where = device::automatic;
    unsigned threads = 0; // CPU workers; 0: every core
    bool stats = false;
    bool input_ids = false;
    bool json = false;
    // Seconds between status lines on standard error; 0: none; negative:
    // every 5 s while standard error is a terminal.
    double progress_every = -1;
    const char* batch = nullptr; // file listing one pair per line
    const char* proof = nullptr; // PREFIX of the certificate's two files
    // A proof in parts (--proof-parts): parts of at least this many bytes
    // of lines are proofs of their own; negative: one proof.
    long long proof_part_bytes = -1;
    long long proof_disk_bytes = 0; // --proof-disk; 0: no bound
    molecule_settings chem;
};

// The format of one file: the one given by -l or --format, else the one its
// suffix names (.lad, .vlad, .dimacs, .col, .clq), else ARG binary.
file_format format_of(const std::string& path, const arguments& a);

// Parses argv. argp ends the program itself on a usage error (status 64) and
// after its help options (status 0).
arguments parse_command_line(int argc, char** argv);

} // namespace mcis::cli
