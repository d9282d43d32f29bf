// Solves the bundled ring pair through the installed library:
//   solve_ring examples/ring_a.lad examples/ring_b.lad
#include <cstdio>

#include <mcis/mcis.h>

// Reads two LAD graphs, solves them on the CPU and prints the mapping, then reports through the
// exit status whether the expected answer came back.
int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s A.lad B.lad\n", argv[0]);
        return 64;
    }
    try {
        const mcis::graph a = mcis::read_graph(argv[1], mcis::file_format::lad);
        const mcis::graph b = mcis::read_graph(argv[2], mcis::file_format::lad);
        mcis::solver solver(mcis::device::cpu);
        const mcis::result r = solver.solve(a, b);
        printf("size %d (%s), %s backend:", r.size, r.complete ? "optimal" : "stopped early", r.backend.c_str());
        for (auto [v, w] : r.pairs)
            printf(" %d-%d", v, w);
        printf("\n");
        // A mapping of 7 pairs still exits 1 if the search stopped early or the verifier rejected
        // it.
        return r.valid && r.complete && r.size == 7 ? 0 : 1;
    } catch (const mcis::input_error& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
