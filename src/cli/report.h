// What a run prints: the report, its JSON form, and the search statistics.
#pragma once

#include <cstdio>
#include <string>

#include "mcis/mcis.h"

namespace mcis::cli {

struct run_facts {
    int n0 = 0, n1 = 0;
    bool connected = false;
    bool stats = false;
    match_rules rules;
    const char* proof = nullptr; // the certificate's prefix, when one was asked for
};

// The report up to and including the mapping line; then the verifier's fault
// line and the time line (print_report_tail). With input_ids the pairs are
// the files' own ids, which start at id_base (1 in DIMACS files).
// The mapping in the ids of the degree-ordered graphs the search used
// (position i of order0 holds input vertex order0[i]), which the report
// prints unless --input-ids asks for the files' own.
mapping in_search_ids(const result& res);
void print_report_head(FILE* out, const result& res, bool input_ids, int id_base = 0);
void print_report_tail(FILE* out, const result& res);
// One JSON object without a line break.
std::string json_object(const result& res, const run_facts& facts);
void print_stats(FILE* out, const statistics& s);
// A JSON string literal.
std::string json_string(const std::string& text);

} // namespace mcis::cli
