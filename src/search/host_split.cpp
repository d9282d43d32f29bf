#include "search/host_split.h"

#include "search/group_format.h"
#include "search/search_step.h"
#include "util/clock.h"

namespace mcis::search {
namespace {

template <class Id>
void write_root(const host_inputs& in, group_list& out)
{
    const unsigned n0 = in.matrices.n0, n1 = in.matrices.n1;
    std::vector<Id> left_vtx(n0 + 1), right_vtx(n1 + 1);
    for (unsigned i = 0; i < n0; i++)
        left_vtx[i] = static_cast<Id>(i);
    for (unsigned i = 0; i < n1; i++)
        right_vtx[i] = static_cast<Id>(i);
    // Vertices of one key lie together; keys found in one graph only pair nothing.
    std::vector<bidomain<Id>> roots(std::min(n0, n1) + 1);
    unsigned count = 0;
    sort_by_code(left_vtx.data(), 0, n0, in.label0);
    sort_by_code(right_vtx.data(), 0, n1, in.label1);
    unsigned i = 0, j = 0;
    while (i < n0 && j < n1) {
        const uchar cl = in.label0[left_vtx[i]], cr = in.label1[right_vtx[j]];
        unsigned a = 1, b = 1;
        while (i + a < n0 && in.label0[left_vtx[i + a]] == cl)
            a++;
        while (j + b < n1 && in.label1[right_vtx[j + b]] == cr)
            b++;
        if (cl == cr)
            add_bidomain(roots.data(), &count, i, j, a, b, 0, 0);
        if (cl <= cr)
            i += a;
        if (cr <= cl)
            j += b;
    }
    if (count == 0)
        return;
    std::vector<uchar> buffer(group_size<Id>(count, 0, n0, n1) + sizeof(Id));
    // Aligned for the ids: vector storage is suitably aligned for any scalar.
    unsigned n = write_group<Id>(buffer.data(), roots.data(), count, nullptr, left_vtx.data(), n0, right_vtx.data(), n1);
    out.add(buffer.data(), n);
}

// The buffers of one node's search on the host.
template <class Id>
struct host_node {
    std::vector<bidomain<Id>> stack;
    std::vector<Id> current, left_vtx, right_vtx;
    std::vector<uchar> buffer;

    explicit host_node(const relation_matrices& m)
        // One run and the children of one level below it.
        : stack(2 * std::min(m.n0, m.n1) + 2),
          current(2 * (std::min(m.n0, m.n1) + 1)), left_vtx(m.n0 + 1), right_vtx(m.n1 + 1),
          buffer(largest_group_size<Id>(m.n0, m.n1))
    {
    }
    Id (*pairs())[2] { return reinterpret_cast<Id(*)[2]>(current.data()); }
};

// Runs the search of one group down to one level below it, writing every node
// reached there as a group.
template <class Id>
search_counts expand_one(const host_inputs& in, const uchar* group, group_list& out, host_best& best,
                              host_node<Id>& node)
{
    const relation_matrices& m = in.matrices;
    unsigned count = 0;
    Id (*current)[2] = node.pairs();
    read_group(group, node.stack.data(), &count, current, node.left_vtx.data(), m.n0, node.right_vtx.data(), m.n1);
    bidomain<Id>* domains = node.stack.data();
    const unsigned target = reinterpret_cast<const Id*>(group)[1] + 1u;
    search_counts counts{0, 0};
    while (count > 0) {
        counts.steps++;
        if (pop_if_done(domains, &count, best.floor(), in.tactics))
            continue;
        const unsigned level = domains[count - 1].level;
        if (level == target) {
            const unsigned start = top_run_start(domains, count);
            unsigned n = write_group<Id>(node.buffer.data(), domains + start, count - start, current,
                                         node.left_vtx.data(), m.n0, node.right_vtx.data(), m.n1);
            out.add(node.buffer.data(), n);
            count = start;
            continue;
        }
        if (!branch_on_top(domains, &count, node.left_vtx.data(), node.right_vtx.data(), current, level,
                           in.tactics))
            continue;
        counts.branches++;
        if (level + 1 > best.floor()) {
            best.size = level + 1;
            best.pairs.resize(2 * best.size);
            for (unsigned i = 0; i <= level; i++) {
                best.pairs[2 * i] = current[i][0];
                best.pairs[2 * i + 1] = current[i][1];
            }
        }
        generate_next_domains(domains, &count, level + 1, node.left_vtx.data(), node.right_vtx.data(),
                              current[level][0], current[level][1], best.floor(), m);
    }
    return counts;
}

template <class Id>
search_counts expand(const host_inputs& in, group_list& groups, size_t wanted, double max_seconds,
                          host_best& best)
{
    const util::instant start = util::now();
    host_node<Id> node(in.matrices);
    search_counts counts{0, 0};
    while (!groups.empty() && groups.size() < wanted) {
        group_list deeper;
        size_t i = 0;
        for (; i < groups.size(); i++) {
            if (util::seconds_since(start) > max_seconds)
                break;
            const search_counts one = expand_one(in, groups.at(i), deeper, best, node);
            counts.steps += one.steps;
            counts.branches += one.branches;
        }
        for (; i < groups.size(); i++)
            deeper.add(groups.at(i), groups.length(i));
        groups = std::move(deeper);
        if (util::seconds_since(start) > max_seconds)
            break;
    }
    return counts;
}

} // namespace

void write_root_group(const host_inputs& in, group_list& out)
{
    if (in.wide)
        write_root<uint16_t>(in, out);
    else
        write_root<uchar>(in, out);
}

search_counts expand_groups(const host_inputs& in, group_list& groups, size_t wanted, double max_seconds,
                                 host_best& best)
{
    return in.wide ? expand<uint16_t>(in, groups, wanted, max_seconds, best)
                   : expand<uchar>(in, groups, wanted, max_seconds, best);
}

} // namespace mcis::search
