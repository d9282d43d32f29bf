// The switches of the search: the rule (connected or not) and the measures
// that make it faster, each of which can be turned off to see its worth.
#pragma once

struct search_tactics {
    // Only connected common subgraphs: at level > 0, branch only on records
    // adjacent to the mapping.
    bool connected = false;
    // When a run's bound fails, pop the whole run: every record of it fails
    // too, since the bound of what is left only shrinks.
    bool pop_failed_run = true;
    // A taken top record is the only choice; do not scan the run for it.
    bool skip_forced_choice = true;
    // Branch on a g1 vertex when the chosen record has fewer g1 than g0
    // vertices: leaving a vertex of the larger side unmatched lowers no bound.
    bool smaller_side = true;
    // Fix the vertex with the highest activity score: the bound each choice
    // of it has cost so far (the search's own history, as SAT and CP solvers
    // keep it), ties to the smallest id.
    bool activity_scores = true;
};

// Scores at which all of a thread's scores are halved: recent history weighs
// more, and the counts never overflow.
#define SCORE_CEILING (1u << 30)

// Adds a choice's cost to a vertex's score.
MCIS_HD void raise_score(unsigned* scores, unsigned count, unsigned vertex, unsigned cost)
{
    scores[vertex] += cost;
    if (scores[vertex] >= SCORE_CEILING)
        for (unsigned i = 0; i < count; i++)
            scores[i] >>= 1;
}
