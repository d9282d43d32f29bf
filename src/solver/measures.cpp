// The list of the search's measures (mcis.h, search_measure).
#include "mcis/mcis.h"

namespace mcis {

const search_measure search_measures[] = {
    {"greedy", &options::greedy_start, "the starting dive", nullptr},
    {"restarts", &options::greedy_restarts, "the dive's random restarts", nullptr},
    {"local-search", &options::local_search, "dives from the best mapping beside a search of more than a second",
     "the neighbourhood search"},
    {"run-pop", &options::pop_failed_run, "popping a failed run of classes at once", nullptr},
    {"forced-skip", &options::skip_forced_choice, "skipping the choice when it is forced", nullptr},
    {"smaller-side", &options::smaller_side, "branching on the chosen class's smaller side", nullptr},
    {"count-filter", &options::count_filter, "cutting nodes close to failing by their vertices' neighbour counts",
     "the neighbour-count filter"},
    {"reach", &options::reach,
     "in connected mode, dropping the vertices that the mapping cannot reach through its classes", nullptr},
    {"edge-count", &options::edge_count,
     "cutting nodes where a class's two sides cannot keep as many edges as each other, on pairs of different "
     "densities",
     "the edge count"},
    {"masks", &options::mask_classes, "classes as bit masks", "the bit-mask layout (the tree is the same without it)"},
    {"symmetry", &options::symmetry, "skipping branches that an automorphism maps onto branches already searched",
     "symmetry pruning"},
    {"descent", &options::descent,
     "on pairs with a graph beyond 64 vertices, decisions from the top that lower the bound, in turns with the search",
     nullptr},
};

const unsigned search_measure_count = sizeof search_measures / sizeof search_measures[0];

} // namespace mcis
