// libFuzzer target: one reader (LAD or binary, chosen at build time) on
// arbitrary bytes. A read either yields a graph the library accepts or a
// message; anything else (a crash, a sanitizer report) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mcis/mcis.h"

#ifndef FUZZ_FORMAT
#error "define FUZZ_FORMAT as mcis::file_format::lad or mcis::file_format::binary"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    mcis::read_result r = mcis::read_graph_bytes(bytes, FUZZ_FORMAT, "fuzz");
    if (r.ok) {
        const mcis::graph& g = r.value;
        if (g.n < 0 || g.n > mcis::graph_vertex_limit || !r.message.empty())
            abort();
        const size_t words = g.row_words();
        if (g.loops.size() != words)
            abort();
        if (g.lists_form()) {
            // n lists, each increasing, of ids below n other than its own.
            if (g.neighbours.size() != static_cast<size_t>(g.n))
                abort();
            for (int v = 0; v < g.n; v++)
                for (size_t i = 0; i < g.neighbours[v].size(); i++) {
                    const uint32_t u = g.neighbours[v][i];
                    if (u >= static_cast<uint32_t>(g.n) || u == static_cast<uint32_t>(v)
                        || (i > 0 && u <= g.neighbours[v][i - 1]))
                        abort();
                }
        } else {
            if (g.adjacency.size() != words * g.n)
                abort();
            // No bit on the diagonal, none past the last vertex.
            const uint64_t past = g.n % 64 ? ~0ULL << (g.n % 64) : 0;
            for (int v = 0; v < g.n; v++)
                if (g.adjacent(v, v) || (g.adjacency[v * words + words - 1] & past) != 0)
                    abort();
        }
    } else if (r.message.empty() || r.message.back() != '\n') {
        abort();
    }
    return 0;
}
