// Molecules on the command line: SMILES strings and MOL, SDF and SMILES
// files are handed to the Python package's chemistry front end (RDKit reads
// them), with the run's settings; graphs never go this way.
#pragma once

#include <string>

#include "cli/arguments.h"

namespace mcis::cli {

// True when `input` names a molecule: a file whose suffix is .mol, .sdf, .sd,
// .smi or .smiles, or text that is no file and reads as SMILES. A
// name with a graph format's suffix is always a graph, so that a missing
// graph file is reported as one.
bool is_molecule_input(const std::string& input);

// The first option given that is for molecules alone ("" when none), so
// that graphs given it are refused.
std::string molecule_only_option(const arguments& a);

// Runs the Python front end in place of this process, on the interpreter
// installed beside this program (else the first python3 on the PATH), and
// returns only when it cannot start, with the status to exit with after the
// message it printed.
int run_molecules(const arguments& a);

} // namespace mcis::cli
