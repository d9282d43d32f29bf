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
    c.of0.assign(in.key0, in.key0 + m.n0);
    c.of1.assign(in.key1, in.key1 + m.n1);
    bool stopped = false;
    // Each vertex's related vertices with their codes, one flat array with
    // an offset per vertex.
    struct related_lists {
        std::vector<size_t> start;
        std::vector<std::pair<uchar, unsigned>> items; // (code, vertex)
    };
    auto related = [&](bool right) {
        const unsigned n = right ? m.n1 : m.n0;
        const bool one_code = m.bits0 || m.starts0;
        related_lists r;
        r.start.push_back(0);
        for (unsigned v = 0; v < n && !stopped; v++) {
            if (v % 64 == 0 && stop.requested())
                stopped = true;
            if (one_code) { // adjacency rows or lists: code 1
                for_each_neighbour(m, right, v, [&](unsigned u) { r.items.push_back({1, u}); });
            } else {
                const uchar* row = (right ? m.mat1 : m.mat0) + static_cast<size_t>(v) * n;
                for (unsigned u = 0; u < n; u++)
                    if (row[u])
                        r.items.push_back({row[u], u});
            }
            r.start.push_back(r.items.size());
        }
        return r;
    };
    const related_lists rel0 = related(false);
    const related_lists rel1 = related(true);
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
    std::vector<Id> current; // pairs, two ids each
};

template <class Id>
void size_state(dive_state<Id>& d, const relation_matrices& m)
{
    const unsigned top_room = std::min(m.n0, m.n1) + 2;
    d.run.resize(2 * top_room);
    d.left.resize(m.n0 + 1);
    d.right.resize(m.n1 + 1);
    d.current.resize(2 * top_room);
}

// How far a step of the neighbourhood search got.
enum class step_progress { unfinished, finished, failed };

} // namespace

// A step of the neighbourhood search under way: the pairs kept, the node
// reached (of the state of the pair's id width) and its level, and the
// mapping that it makes.
struct neighbourhood_search::step {
    std::vector<unsigned> kept;
    dive_state<uchar> narrow;
    dive_state<uint16_t> wide;
    unsigned count = 0, level = 0;
    host_best found;
};

namespace {

// Reads the root group into s; returns its record count.
template <class Id>
unsigned start_at_root(dive_state<Id>& s, const relation_matrices& m, const uchar* root)
{
    size_state(s, m);
    unsigned count = 0;
    read_group<Id>(root, s.run.data(), &count, reinterpret_cast<Id(*)[2]>(s.current.data()), s.left.data(), m.n0,
                   s.right.data(), m.n1);
    return count;
}

// Takes v and w out of the top record of the run d.run[0 .. count-1], which
// becomes the taken one, and splits by them: the children follow the run,
// up to *after. With no best to beat the split keeps every child, and
// returns their bound.
template <class Id>
unsigned split_top(dive_state<Id>& d, unsigned count, unsigned level, Id v, Id w, const relation_matrices& m,
                   unsigned* after)
{
    bidomain<Id>& t = d.run[count - 1];
    remove_from_domain(d.left.data(), &t.left_start, &t.left_count, v);
    remove_from_domain(d.right.data(), &t.right_start, &t.right_count, w);
    *after = count;
    return generate_next_domains(d.run.data(), after, level + 1, d.left.data(), d.right.data(), v, w, 0, m);
}

// Pairs (v, w) at `level`: the record that holds both becomes the taken one
// and the split's children become the next level's run. False when no
// record holds them (the pairs given are not a mapping).
template <class Id>
bool take_pair(dive_state<Id>& s, unsigned* count, unsigned level, Id v, Id w, const relation_matrices& m)
{
    unsigned r = 0;
    auto holds = [](const Id* vtx, unsigned start, unsigned length, Id x) {
        return std::find(vtx + start, vtx + start + length, x) != vtx + start + length;
    };
    while (r < *count
           && !(holds(s.left.data(), s.run[r].left_start, s.run[r].left_count, v)
                && holds(s.right.data(), s.run[r].right_start, s.run[r].right_count, w)))
        r++;
    if (r == *count)
        return false;
    std::swap(s.run[r], s.run[*count - 1]);
    unsigned after = 0;
    split_top(s, *count, level, v, w, m, &after);
    std::copy(s.run.begin() + *count, s.run.begin() + after, s.run.begin());
    *count = after - *count;
    s.current[2 * level] = v;
    s.current[2 * level + 1] = w;
    return true;
}

// One dive from the node in s (level *level_at, *count_at records) down to a
// leaf. Without noise it takes the smallest vertex of the chosen class and
// the partner of the highest bound (ties to v's colour, then to the smallest
// id). With noise, a restart: any vertex of the class, and a random partner
// among those whose bound is within one of the highest. A stop ends it
// between levels, with s, *count_at and *level_at the node reached, from
// which a later call goes on; *stopped says whether it ended so. best takes
// the node reached when it is larger.
template <class Id>
unsigned long long dive(const host_inputs& in, const colours* colour, dive_state<Id>& s, unsigned* count_at,
                        unsigned* level_at, host_best& best, unsigned max_partners, const util::stop_condition& stop,
                        std::mt19937* noise, bool* stopped = nullptr)
{
    std::vector<Id> partners;
    const relation_matrices& m = in.matrices;
    dive_state<Id> trial, chosen;
    size_state(trial, m);
    size_state(chosen, m);
    unsigned long long steps = 0;
    if (stopped)
        *stopped = false;
    // Every record of a run has vertices on both sides: the split keeps no
    // empty side. The first level is taken whatever the stop, so that a
    // dive given slices shorter than its set-up still goes on.
    const unsigned first = *level_at;
    for (unsigned& level = *level_at; *count_at > 0; level++) {
        unsigned& count = *count_at;
        if (level > first && stop.requested()) {
            if (stopped)
                *stopped = true;
            break;
        }
        select_bidomain(s.run.data(), count, s.left.data(), level, in.tactics);
        const bidomain<Id> top = s.run[count - 1];
        if (in.tactics.connected && level > 0 && !is_adjacent(top))
            break;
        const Id v = noise ? s.left[top.left_start + (*noise)() % top.left_count]
                           : find_min_value(s.left.data(), top.left_start, top.left_count);
        // Partners of v's colour first, then the others, each in id order.
        partners.assign(s.right.begin() + top.right_start, s.right.begin() + top.right_start + top.right_count);
        std::stable_sort(partners.begin(), partners.end());
        if (colour)
            std::stable_sort(partners.begin(), partners.end(), [&](Id a, Id b) {
                return (colour->of1[a] == colour->of0[v]) > (colour->of1[b] == colour->of0[v]);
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
            unsigned trial_count = 0;
            const int bound = static_cast<int>(split_top(trial, count, level, v, w, m, &trial_count));
            const bool same_colour = colour && colour->of1[w] == colour->of0[v];
            const long score = noise ? 4L * bound + static_cast<long>((*noise)() % 6) : 2L * bound + same_colour;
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
    }
    // The node reached is a mapping, whether at a leaf or stopped (copied
    // once: a copy at each level costs the depth squared on large pairs).
    if (*level_at > best.size) {
        best.size = *level_at;
        best.pairs.assign(s.current.begin(), s.current.begin() + 2 * best.size);
    }
    return steps;
}

template <class Id>
unsigned long long dive_from_root(const host_inputs& in, const colours& colour, const uchar* root, host_best& best,
                                  unsigned max_partners, const util::stop_condition& stop, std::mt19937* noise)
{
    dive_state<Id> s;
    unsigned count = start_at_root(s, in.matrices, root), level = 0;
    return dive(in, &colour, s, &count, &level, best, max_partners, stop, noise);
}

// Takes the next kept pairs of a neighbourhood step from the root, then
// dives from what they leave, until the step ends or `stop`. A step of a
// pair of thousands of vertices takes longer than the scheduler's slices
// (each kept pair splits every class), so it goes on where the last slice
// left it.
template <class Id>
step_progress advance_step(const host_inputs& in, dive_state<Id>& s, const std::vector<unsigned>& kept, unsigned* count,
                           unsigned* level, host_best& found, unsigned max_partners, const util::stop_condition& stop,
                           std::mt19937& noise)
{
    // At least one pair a call, whatever the stop: each call goes on.
    const unsigned pairs = static_cast<unsigned>(kept.size() / 2), first = *level;
    for (; *level < pairs; ++*level) {
        if (*level > first && stop.requested())
            return step_progress::unfinished;
        if (*count == 0
            || !take_pair<Id>(s, count, *level, static_cast<Id>(kept[2 * *level]),
                              static_cast<Id>(kept[2 * *level + 1]), in.matrices))
            return step_progress::failed; // not a mapping of this pair: nothing to rebuild
    }
    bool stopped = false;
    dive<Id>(in, nullptr, s, count, level, found, max_partners, stop, &noise, &stopped);
    return stopped ? step_progress::unfinished : step_progress::finished;
}

// In connected mode the pairs kept must stay connected, or the dive that
// completes them, which grows the mapping by adjacent vertices only, would
// make a disconnected one: of the pairs not dropped, all but the largest
// connected part (joined by a relation either way) are dropped too.
void keep_largest_part(const relation_matrices& m, const std::vector<unsigned>& pairs, std::vector<char>& dropped)
{
    const unsigned n = static_cast<unsigned>(dropped.size());
    std::vector<unsigned> part(n, 0); // 1 + the part's number; 0 for none yet
    unsigned parts = 0, largest = 0, largest_size = 0;
    std::vector<unsigned> todo;
    for (unsigned s = 0; s < n; s++) {
        if (dropped[s] || part[s])
            continue;
        part[s] = ++parts;
        unsigned size = 1;
        todo.assign(1, s);
        while (!todo.empty()) {
            const unsigned i = todo.back();
            todo.pop_back();
            for (unsigned j = 0; j < n; j++)
                if (!dropped[j] && !part[j]
                    && (relation_code(m, false, pairs[2 * i], pairs[2 * j]) != 0
                        || relation_code(m, false, pairs[2 * j], pairs[2 * i]) != 0)) {
                    part[j] = parts;
                    size++;
                    todo.push_back(j);
                }
        }
        if (size > largest_size) {
            largest_size = size;
            largest = parts;
        }
    }
    for (unsigned i = 0; i < n; i++)
        if (part[i] != largest)
            dropped[i] = 1;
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

unsigned long long greedy_descent(const host_inputs& in, const group_list& root, host_best& best, unsigned max_partners,
                                  const util::stop_condition& stop, unsigned restarts)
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
        return in.wide ? dive_from_root<uint16_t>(in, colour, root.at(0), best, partners, stop, noise)
                       : dive_from_root<uchar>(in, colour, root.at(0), best, partners, stop, noise);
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

neighbourhood_search::neighbourhood_search(const host_inputs& in, const group_list& root, unsigned max_partners)
    : in_(in), partners_(partners_for(in.matrices, max_partners)), noise_(7)
{
    if (!root.empty())
        root_.add(root.at(0), root.length(0));
}

neighbourhood_search::~neighbourhood_search() = default;

bool neighbourhood_search::improve(host_best& best, const util::stop_condition& stop)
{
    if (root_.empty() || best.size == 0)
        return false;
    const unsigned start = best.size;
    // The mapping being varied: the best, or one as large met on the way.
    if (current_.size() < 2 * best.size)
        current_ = best.pairs;
    while (!stop.requested()) {
        if (!step_) {
            steps_++;
            step_ = std::make_unique<step>();
            // Drop from a tenth to a half of the pairs, more as the search stalls.
            const unsigned n = static_cast<unsigned>(current_.size() / 2);
            const unsigned most =
                std::max(1u, n / 10 + static_cast<unsigned>(std::min<unsigned long long>(stalled_, 40)) * n / 100);
            const unsigned drop = 1 + noise_() % std::min(n, std::max(1u, most));
            std::vector<unsigned> order(n);
            for (unsigned i = 0; i < n; i++)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), noise_);
            std::vector<char> dropped(n, 0);
            for (unsigned i = 0; i < drop; i++)
                dropped[order[i]] = 1;
            if (in_.tactics.connected)
                keep_largest_part(in_.matrices, current_, dropped);
            for (unsigned i = 0; i < n; i++)
                if (!dropped[i]) {
                    step_->kept.push_back(current_[2 * i]);
                    step_->kept.push_back(current_[2 * i + 1]);
                }
            step_->count = in_.wide ? start_at_root(step_->wide, in_.matrices, root_.at(0))
                                    : start_at_root(step_->narrow, in_.matrices, root_.at(0));
        }
        step& now = *step_;
        const step_progress progress =
            in_.wide
                ? advance_step(in_, now.wide, now.kept, &now.count, &now.level, now.found, partners_, stop, noise_)
                : advance_step(in_, now.narrow, now.kept, &now.count, &now.level, now.found, partners_, stop, noise_);
        if (progress == step_progress::unfinished)
            break;
        const std::unique_ptr<step> done = std::move(step_);
        if (progress == step_progress::failed)
            continue;
        // Measured against the mapping varied now, which a larger best may
        // have replaced while the step was under way.
        const unsigned n = static_cast<unsigned>(current_.size() / 2);
        const host_best& found = done->found;
        stalled_ = found.size > n ? 0 : stalled_ + 1;
        if (found.size >= n)
            current_ = found.pairs; // a mapping as large is a move too
        if (found.size > best.size) {
            best.size = found.size;
            best.pairs = found.pairs;
        }
    }
    return best.size > start;
}

} // namespace mcis::search
