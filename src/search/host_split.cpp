#include "search/host_split.h"

#include "search/search_step.h"
#include "util/clock.h"

namespace mcis::search {

void write_root_group(const host_inputs& in, host_groups& out)
{
    uchar left_vtx[MAX_GRAPH_SIZE], right_vtx[MAX_GRAPH_SIZE];
    for (unsigned i = 0; i < in.n0; i++)
        left_vtx[i] = static_cast<uchar>(i);
    for (unsigned i = 0; i < in.n1; i++)
        right_vtx[i] = static_cast<uchar>(i);
    // Vertices of one key lie together; keys found in one graph only pair nothing.
    std::vector<bidomain> roots(MAX_GRAPH_SIZE);
    unsigned count = 0;
    sort_by_code(left_vtx, 0, static_cast<uchar>(in.n0), in.label0);
    sort_by_code(right_vtx, 0, static_cast<uchar>(in.n1), in.label1);
    unsigned i = 0, j = 0;
    while (i < in.n0 && j < in.n1) {
        const uchar cl = in.label0[left_vtx[i]], cr = in.label1[right_vtx[j]];
        unsigned a = 1, b = 1;
        while (i + a < in.n0 && in.label0[left_vtx[i + a]] == cl)
            a++;
        while (j + b < in.n1 && in.label1[right_vtx[j + b]] == cr)
            b++;
        if (cl == cr)
            add_bidomain(roots.data(), &count, static_cast<uchar>(i), static_cast<uchar>(j), static_cast<uchar>(a),
                         static_cast<uchar>(b), 0, 0);
        if (cl <= cr)
            i += a;
        if (cr <= cl)
            j += b;
    }
    if (count == 0)
        return;
    uchar current[MAX_GRAPH_SIZE][2] = {};
    std::vector<uchar> buffer(group_size(count, 0, in.n0, in.n1));
    unsigned n = write_group(buffer.data(), roots.data(), count, current, left_vtx, in.n0, right_vtx, in.n1);
    out.add(buffer.data(), n);
}

// Runs the search of one group down to one level below it, writing every node
// reached there as a group.
static unsigned long long expand_one(const host_inputs& in, const uchar* group, host_groups& out, host_best& best,
                                     std::vector<bidomain>& stack)
{
    unsigned count = 0;
    uchar current[MAX_GRAPH_SIZE][2], left_vtx[MAX_GRAPH_SIZE], right_vtx[MAX_GRAPH_SIZE];
    read_group(group, stack.data(), &count, current, left_vtx, in.n0, right_vtx, in.n1);
    bidomain* domains = stack.data();
    const int target = group[1] + 1;
    std::vector<uchar> buffer(group_size(MAX_GRAPH_SIZE, MAX_GRAPH_SIZE, in.n0, in.n1));
    unsigned long long steps = 0;
    while (count > 0) {
        steps++;
        const bidomain& top = domains[count - 1];
        const int level = top.level;
        unsigned level_count;
        const unsigned bound = calc_bound(domains, count, level, &level_count);
        if (level + bound <= best.size || is_exhausted(top)) {
            count--;
            continue;
        }
        if (level == target) {
            unsigned n = write_group(buffer.data(), domains + count - level_count, level_count, current, left_vtx,
                                     in.n0, right_vtx, in.n1);
            out.add(buffer.data(), n);
            count -= level_count;
            continue;
        }
        if (!branch_on_top(domains, &count, left_vtx, right_vtx, current, level, in.connected))
            continue;
        if (static_cast<unsigned>(level + 1) > best.size) {
            best.size = level + 1;
            for (int i = 0; i <= level; i++) {
                best.pairs[i][0] = current[i][0];
                best.pairs[i][1] = current[i][1];
            }
        }
        generate_next_domains(domains, &count, level + 1, left_vtx, right_vtx, current[level][0], current[level][1],
                              best.size, in.adjmat0, in.adjmat1, in.multiway);
    }
    return steps;
}

unsigned long long expand_groups(const host_inputs& in, host_groups& groups, size_t wanted, double max_seconds,
                                 host_best& best)
{
    const util::instant start = util::now();
    std::vector<bidomain> stack(stack_capacity_for(in.n0 < in.n1 ? in.n0 : in.n1) + MAX_GRAPH_SIZE);
    unsigned long long steps = 0;
    while (!groups.offsets.empty() && groups.offsets.size() < wanted) {
        host_groups deeper;
        size_t i = 0;
        for (; i < groups.offsets.size(); i++) {
            if (util::seconds_since(start) > max_seconds)
                break;
            steps += expand_one(in, groups.bytes.data() + groups.offsets[i], deeper, best, stack);
        }
        for (; i < groups.offsets.size(); i++) {
            const uchar* g = groups.bytes.data() + groups.offsets[i];
            deeper.add(g, stored_group_size(g, in.n0, in.n1));
        }
        groups = std::move(deeper);
        if (util::seconds_since(start) > max_seconds)
            break;
    }
    return steps;
}

} // namespace mcis::search
