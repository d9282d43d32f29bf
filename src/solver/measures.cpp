// The list of the search's measures (mcis.h, search_measure).
#include "mcis/mcis.h"

namespace mcis {

// Ties each measure's name to its switch by a pointer to a member of measure_switches, so code
// that walks the table can read or set a switch on any such object without naming the field. Rows
// are filled by position, and the last text may be null, as it is in most rows. Switches are not
// all independent: restarts count only while the greedy dive runs, and prepare() turns the edge
// count on only where mask rows exist.
const search_measure search_measures[] = {
    {"greedy", &measure_switches::greedy_start, "the starting dive", nullptr},
    {"restarts", &measure_switches::greedy_restarts, "the dive's random restarts", nullptr},
    {"local-search", &measure_switches::local_search,
     "dives from the best mapping beside a search of more than a second", "the neighbourhood search"},
    {"run-pop", &measure_switches::pop_failed_run, "popping a failed run of classes at once", nullptr},
    {"forced-skip", &measure_switches::skip_forced_choice, "skipping the choice when it is forced", nullptr},
    {"smaller-side", &measure_switches::smaller_side, "branching on the chosen class's smaller side", nullptr},
    {"count-filter", &measure_switches::count_filter,
     "cutting nodes close to failing by their vertices' neighbour counts", nullptr},
    {"reach", &measure_switches::reach,
     "in connected mode, dropping the vertices that the mapping cannot reach through its classes", nullptr},
    {"edge-count", &measure_switches::edge_count,
     "cutting nodes where a class's two sides cannot keep as many edges as each other, on pairs of different "
     "densities",
     "the edge count"},
    {"masks", &measure_switches::mask_classes, "classes as bit masks",
     "the bit-mask layout (the tree is the same without it)"},
    {"symmetry", &measure_switches::symmetry,
     "skipping branches that an automorphism maps onto branches already searched", "symmetry pruning"},
    {"descent", &measure_switches::descent,
     "on pairs with a graph beyond 64 vertices, decisions from the top that lower the bound, in turns with the search",
     nullptr},
};

// Taken from the array itself, so a new row is counted without an edit here: twelve rows give 12.
// The division needs the complete array type, so it must stay below the table's definition.
const unsigned search_measure_count = sizeof search_measures / sizeof search_measures[0];

} // namespace mcis
