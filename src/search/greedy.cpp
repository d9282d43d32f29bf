#include "search/greedy.h"

#include <algorithm>
#include <map>
#include <random>

#include "search/bound.h"
#include "search/choice.h"
#include "search/group_format.h"
#include "util/clock.h"

namespace mcis::search {
namespace {

// Colour refinement on both graphs at once: a vertex's colour starts as its
// key and then takes in the multiset of (relation, colour) of its related
// vertices, so that equal colours in the two graphs mean equal surroundings.
// It is no rule of the search, only the dive's preference among partners
// whose bounds tie: on isomorphic pairs it points at the right partner.
struct colours {
    std::vector<unsigned> of0, of1;
};

// Rounds end early when `stop` is requested; the colours are then those of
// the last whole round (the keys at first), which only weakens the preference.
colours refine(const host_inputs& in, unsigned rounds, const util::stop_condition& stop)
{
    const relation_matrices& m = in.matrices;
    colours c;
    c.of0.assign(in.label0, in.label0 + m.n0);
    c.of1.assign(in.label1, in.label1 + m.n1);
    bool stopped = false;
    // Each vertex's related vertices with their codes, one flat array with
    // an offset per vertex.
    struct related_lists {
        std::vector<size_t> start;
        std::vector<std::pair<uchar, unsigned>> items; // (code, vertex)
    };
    auto related = [&](const uchar* mat, unsigned n) {
        related_lists r;
        r.start.push_back(0);
        for (unsigned v = 0; v < n && !stopped; v++) {
            if (v % 64 == 0 && stop.requested())
                stopped = true;
            for (unsigned u = 0; u < n; u++)
                if (mat[static_cast<size_t>(v) * n + u])
                    r.items.push_back({mat[static_cast<size_t>(v) * n + u], u});
            r.start.push_back(r.items.size());
        }
        return r;
    };
    const related_lists rel0 = related(m.mat0, m.n0);
    const related_lists rel1 = related(m.mat1, m.n1);
    size_t previous = 0;
    for (unsigned round = 0; round < rounds && !stopped; round++) {
        std::map<std::pair<unsigned, std::vector<std::pair<uchar, unsigned>>>, unsigned> names;
        auto next = [&](const related_lists& rel, const std::vector<unsigned>& old) {
            std::vector<unsigned> out(old.size());
            for (size_t v = 0; v < old.size() && !stopped; v++) {
                if (v % 64 == 0 && stop.requested()) {
                    stopped = true;
                    break;
                }
                std::vector<std::pair<uchar, unsigned>> around;
                for (size_t k = rel.start[v]; k < rel.start[v + 1]; k++)
                    around.push_back({rel.items[k].first, old[rel.items[k].second]});
                std::sort(around.begin(), around.end());
                out[v] = names.emplace(std::make_pair(old[v], std::move(around)), static_cast<unsigned>(names.size()))
                             .first->second;
            }
            return out;
        };
        std::vector<unsigned> n0 = next(rel0, c.of0), n1 = next(rel1, c.of1);
        if (stopped)
            break;
        c.of0 = std::move(n0);
        c.of1 = std::move(n1);
        if (names.size() == previous)
            break; // no colour class split: stable
        previous = names.size();
    }
    return c;
}

template <class Id>
struct dive_state {
    std::vector<bidomain<Id>> run; // the records of the current level
    std::vector<Id> left, right;
    std::vector<Id> current;       // pairs, two ids each
};

// One dive from the root. Without noise it takes the smallest vertex of the
// chosen class and the partner of the highest bound (ties to v's colour, then
// to the smallest id). With noise, a restart: any vertex of the class, and a
// random partner among those whose bound is within one of the highest.
template <class Id>
unsigned long long dive(const host_inputs& in, const colours& colour, const uchar* root, host_best& best,
                        unsigned max_partners, const util::stop_condition& stop, std::mt19937* noise)
{
    std::vector<Id> partners;
    const relation_matrices& m = in.matrices;
    const unsigned top_room = std::min(m.n0, m.n1) + 2;
    dive_state<Id> s, trial, chosen;
    for (dive_state<Id>* d : {&s, &trial, &chosen}) {
        d->run.resize(2 * top_room);
        d->left.resize(m.n0 + 1);
        d->right.resize(m.n1 + 1);
        d->current.resize(2 * top_room);
    }
    unsigned count = 0;
    read_group<Id>(root, s.run.data(), &count, reinterpret_cast<Id(*)[2]>(s.current.data()), s.left.data(), m.n0,
                   s.right.data(), m.n1);
    unsigned long long steps = 0;
    // Every record of a run has vertices on both sides: the split keeps no empty side.
    for (unsigned level = 0; count > 0; level++) {
        if (stop.requested())
            break;
        select_bidomain(s.run.data(), count, s.left.data(), level, in.tactics);
        const bidomain<Id> top = s.run[count - 1];
        if (in.tactics.connected && level > 0 && !is_adjacent(top))
            break;
        const Id v = noise ? s.left[top.left_start + (*noise)() % top.left_count]
                           : find_min_value(s.left.data(), top.left_start, top.left_count);
        // Partners of v's colour first, then the others, each in id order.
        partners.assign(s.right.begin() + top.right_start, s.right.begin() + top.right_start + top.right_count);
        std::stable_sort(partners.begin(), partners.end());
        std::stable_sort(partners.begin(), partners.end(), [&](Id a, Id b) {
            return (colour.of1[a] == colour.of0[v]) > (colour.of1[b] == colour.of0[v]);
        });
        if (noise)
            std::shuffle(partners.begin(), partners.end(), *noise);
        if (partners.size() > max_partners)
            partners.resize(max_partners);
        // The bound decides; among equal bounds, a partner of v's colour.
        long best_score = -1;
        int best_bound = -1;
        unsigned chosen_count = 0;
        Id chosen_w = 0;
        for (const Id w : partners) {
            // The first partner is always weighed, so that a level begun is finished.
            if (best_bound >= 0 && stop.requested())
                break;
            steps++;
            trial.left = s.left;
            trial.right = s.right;
            std::copy(s.run.begin(), s.run.begin() + count, trial.run.begin());
            bidomain<Id>& t = trial.run[count - 1];
            // Take v and w out of their ranges: the record becomes the taken one.
            remove_from_domain(trial.left.data(), &t.left_start, &t.left_count, v);
            remove_from_domain(trial.right.data(), &t.right_start, &t.right_count, w);
            unsigned trial_count = count;
            // With no best to beat, the children are kept, and the split returns their bound.
            const int bound = static_cast<int>(generate_next_domains(trial.run.data(), &trial_count, level + 1,
                                                                     trial.left.data(), trial.right.data(), v, w, 0, m));
            const long score = noise ? 4L * bound + static_cast<long>((*noise)() % 6)
                                     : 2L * bound + (colour.of1[w] == colour.of0[v] ? 1 : 0);
            if (score > best_score) {
                best_score = score;
                best_bound = bound;
                chosen_w = w;
                chosen_count = trial_count - count;
                std::swap(chosen, trial);
            }
        }
        if (best_bound < 0)
            break;
        // The children become the next level's run.
        std::copy(chosen.run.begin() + count, chosen.run.begin() + count + chosen_count, s.run.begin());
        count = chosen_count;
        s.left = chosen.left;
        s.right = chosen.right;
        s.current[2 * level] = v;
        s.current[2 * level + 1] = chosen_w;
        if (level + 1 > best.size) {
            best.size = level + 1;
            best.pairs.assign(s.current.begin(), s.current.begin() + 2 * best.size);
        }
    }
    return steps;
}

// Weighing a partner copies and splits the node, which costs in proportion
// to the vertices: on large graphs fewer partners keep a step's cost near
// what it is at 254 vertices a side.
unsigned partners_for(const relation_matrices& m, unsigned max_partners)
{
    const unsigned share = 64u * 512u / std::max(1u, m.n0 + m.n1);
    return std::max(4u, std::min(max_partners, share));
}

} // namespace

unsigned long long greedy_descent(const host_inputs& in, const group_list& root, host_best& best,
                                  unsigned max_partners, const util::stop_condition& stop, unsigned restarts)
{
    if (root.empty())
        return 0;
    // The refinement scans every pair of vertices: on large graphs it gets
    // a share of the budget, so that the dives have the rest.
    util::stop_condition refining = stop;
    if (stop.deadline())
        refining = stop.by(util::now() + (*stop.deadline() - util::now()) * 2 / 5);
    const colours colour = refine(in, 8, refining);
    const unsigned partners = partners_for(in.matrices, max_partners);
    auto one = [&](std::mt19937* noise) {
        return in.wide ? dive<uint16_t>(in, colour, root.at(0), best, partners, stop, noise)
                       : dive<uchar>(in, colour, root.at(0), best, partners, stop, noise);
    };
    unsigned long long steps = one(nullptr);
    // Fixed seeds: a run's restarts are the same every time.
    std::mt19937 noise(1);
    const unsigned most = std::min(in.matrices.n0, in.matrices.n1);
    for (unsigned r = 0; r < restarts && best.size < most && !stop.requested(); r++)
        steps += one(&noise);
    if (best.size == 0)
        take_first_pair(in, root, best);
    return steps;
}

} // namespace mcis::search
