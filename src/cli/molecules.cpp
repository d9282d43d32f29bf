#include "cli/molecules.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/report.h"

namespace mcis::cli {
namespace {

std::string lower_suffix(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string s = path.substr(dot + 1);
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether `text` reads as SMILES: atoms of the organic subset (B C N O P S
// F Cl Br I, aromatic b c n o p s, *), bracket atoms, bonds, branches, ring
// closures and dots, with at least one atom. A file name rarely does
// ("graph.lad" has an 'e'; "/data/a.bin" an 'a').
bool could_be_smiles(const std::string& text)
{
    bool atom = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '[') {
            const size_t close = text.find(']', i);
            if (close == std::string::npos || close == i + 1)
                return false;
            i = close;
            atom = true;
        } else if ((c == 'C' && i + 1 < text.size() && text[i + 1] == 'l')
                   || (c == 'B' && i + 1 < text.size() && text[i + 1] == 'r')) {
            i++;
            atom = true;
        } else if (strchr("BCNOPSFIbcnops*", c)) {
            atom = true;
        } else if (c == '%') {
            if (i + 2 >= text.size() || !isdigit(static_cast<unsigned char>(text[i + 1]))
                || !isdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!isdigit(static_cast<unsigned char>(c)) && !strchr("-=#$:/\\.()~@", c)) {
            return false;
        }
    }
    return atom;
}

// Options whose meaning is a graph's: with molecules they would compare
// nothing, so they are refused rather than ignored.
std::string graph_only_option(const arguments& a)
{
    if (a.proof)
        return "--proof";
    if (a.rules.labels != label_kind::none || a.rules.label_mod != 0)
        return "--labels";
    if (a.rules.directed)
        return "--directed";
    if (a.input_ids)
        return "--input-ids";
    return "";
}

// The interpreter installed beside this program (a virtual environment's or
// pip's bin directory holds both), else python3 from the PATH.
std::string interpreter()
{
    char self[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/') + 1);
        for (const char* name : {"python3", "python"})
            if (access((dir + name).c_str(), X_OK) == 0)
                return dir + name;
    }
    return "python3";
}

std::string json_number(double x)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

std::string json_text_or_null(const char* text)
{
    return text ? json_string(text) : "null";
}

// The run's settings for the front end, one JSON object.
std::string settings_json(const arguments& a)
{
    std::string s = "{\"inputs\": [" + json_string(a.filename1) + ", " + json_string(a.filename2) + "]";
    s += ", \"timeout\": " + json_number(a.timeout);
    s += ", \"threads\": " + (a.threads ? std::to_string(a.threads) : std::string("null"));
    s += ", \"json\": " + std::string(a.json ? "true" : "false");
    s += ", \"draw\": " + json_text_or_null(a.chem.draw);
    s += ", \"atom_compare\": " + json_text_or_null(a.chem.atom_compare);
    s += ", \"bond_compare\": " + json_text_or_null(a.chem.bond_compare);
    for (unsigned k = 0; k < molecule_switch_count; k++)
        s += ", \"" + std::string(molecule_switches[k].name)
             + "\": " + (a.chem.*molecule_switches[k].field ? "true" : "false");
    s += ", \"induced\": " + std::string(a.chem.induced ? "true" : "false");
    s += ", \"progress\": " + json_number(a.progress_every);
    return s + "}";
}

// Run by the interpreter: the current directory leaves the module path
// first, so that a file there named like a module cannot stand in for it.
const char* bootstrap = "import sys\n"
                        "if sys.path and sys.path[0] in ('', '.'):\n"
                        "    del sys.path[0]\n"
                        "try:\n"
                        "    from mcis.chem_cli import main\n"
                        "except ImportError as e:\n"
                        "    sys.stderr.write(\"mcis: molecules need the Python package with RDKit: pip install "
                        "'mcis[chem]' (%s)\\n\" % e)\n"
                        "    sys.exit(1)\n"
                        "sys.exit(main(sys.argv[1]))\n";

} // namespace

bool is_molecule_input(const std::string& input)
{
    if (input.empty() || input == "-")
        return false;
    const std::string suffix = lower_suffix(input);
    for (const char* s : {"mol", "sdf", "sd", "smi", "smiles"})
        if (suffix == s)
            return true;
    for (const char* s : {"lad", "vlad", "dimacs", "col", "clq"})
        if (suffix == s)
            return false;
    struct stat st;
    if (stat(input.c_str(), &st) == 0)
        return false;
    return could_be_smiles(input);
}

std::string molecule_only_option(const arguments& a)
{
    const molecule_settings& m = a.chem;
    for (unsigned k = 0; k < molecule_switch_count; k++)
        if (m.*molecule_switches[k].field)
            return "--" + molecule_option(k);
    return m.draw           ? "--draw"
           : m.atom_compare ? "--atom-compare"
           : m.bond_compare ? "--bond-compare"
           : m.induced      ? "--induced"
                            : "";
}

int run_molecules(const arguments& a)
{
    const std::string refused = graph_only_option(a);
    if (!refused.empty()) {
        fprintf(stderr, "mcis: %s is for graphs; molecules are compared by --atom-compare and --bond-compare\n",
                refused.c_str());
        return 64;
    }
    const std::string python = interpreter(), settings = settings_json(a);
    std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>("-c"), const_cast<char*>(bootstrap),
                               const_cast<char*>(settings.c_str()), nullptr};
    fflush(stdout);
    execvp(argv[0], argv.data());
    fprintf(stderr,
            "mcis: molecules need Python with the mcis package and RDKit (pip install 'mcis[chem]'); "
            "%s cannot be started: %s\n",
            python.c_str(), strerror(errno));
    return 1;
}

} // namespace mcis::cli
