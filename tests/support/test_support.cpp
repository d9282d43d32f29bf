/*
 * Builds small graphs with optional loops, writes and reads them in a text and a binary format,
 * computes reference answers by exhaustive search, and runs the program under test as a child
 * process. The unrestricted reference turns the problem into a maximum clique search over vertex
 * pairs; the connected one tries vertex subsets of the first graph and embeds them by
 * backtracking, so neither calls the solver. The checkers test a returned mapping directly against
 * both adjacency matrices. Input files, captured output and peak reports share one scratch
 * directory per process, created by the first temp_path call.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Reads only the upper triangle, so an edge stored in both directions counts once; loops live in
// `loop` and are not counted.
int test_graph::edges() const
{
    int e = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            e += adj[i][j];
    return e;
}

// Draws once per vertex pair in a fixed order and advances the caller's generator, so a graph
// depends on the seed and on every draw made before it.
test_graph random_graph(int n, double density, std::mt19937& rng)
{
    std::bernoulli_distribution edge(density);
    test_graph g(n);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (edge(rng))
                g.add(i, j);
    return g;
}

std::pair<test_graph, test_graph> hard_random_pair()
{
    // The fixed seed gives the same pair on every call. Both graphs draw from one generator in
    // turn, so swapping the next two lines would swap the graphs.
    std::mt19937 rng(12);
    test_graph a = random_graph(50, 0.3, rng);
    test_graph b = random_graph(50, 0.3, rng);
    return {a, b};
}

// Vertex i becomes p[i], which keeps the result isomorphic to g: with p = {2, 0, 1}, the edge 0-1
// turns into 2-0. Loops move along with their vertices.
test_graph shuffled(const test_graph& g, std::mt19937& rng)
{
    std::vector<int> p(g.n);
    std::iota(p.begin(), p.end(), 0);
    std::shuffle(p.begin(), p.end(), rng);
    test_graph h(g.n);
    for (int i = 0; i < g.n; i++) {
        h.loop[p[i]] = g.loop[i];
        for (int j = 0; j < g.n; j++)
            h.adj[p[i]][p[j]] = g.adj[i][j];
    }
    return h;
}

namespace {

// The test process's scratch directory: made on first use, and removed with
// its files when the process that made it exits (a forked child that exits
// leaves it to its parent).
struct scratch_directory {
    std::string path;
    pid_t owner = 0;

    ~scratch_directory()
    {
        // A forked child inherits this object and runs the destructor on a normal exit; the pid
        // test stops it from deleting files its parent still uses.
        if (!path.empty() && getpid() == owner) {
            // The error_code overload reports failure without throwing, since an exception leaving
            // a destructor would end the process.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

} // namespace

// Only composes the path and does not create the file. The same name gives the same path again
// within a process.
std::string temp_path(const std::string& name)
{
    static scratch_directory dir;
    if (dir.path.empty()) {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
        // then holds the real directory name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "mcis_tests_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::perror("mcis tests: cannot make a scratch directory");
            std::abort();
        }
        dir.path = tmpl;
        dir.owner = getpid();
    }
    return dir.path + "/" + name;
}

// Two bytes per word, low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
std::string words(const std::vector<unsigned>& ws)
{
    std::string s;
    for (unsigned w : ws) {
        s.push_back(static_cast<char>(w & 0xFF));
        s.push_back(static_cast<char>(w >> 8));
    }
    return s;
}

// The stream is flushed and closed as the function returns, so callers can hand the path straight
// to another process. Binary mode keeps newline bytes as they are.
std::string write_bytes(const std::string& bytes, const std::string& name)
{
    std::string path = temp_path(name);
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The vertex count, then one line per vertex with its degree and neighbours. Edges appear in the
// rows of both ends and a loop once in its own row: the path 0-1-2 gives the lines "3", "1 1", "2
// 0 2", "1 1".
std::string write_lad(const test_graph& g, const std::string& name)
{
    std::ostringstream s;
    s << g.n << "\n";
    for (int i = 0; i < g.n; i++) {
        std::vector<int> nb;
        for (int j = 0; j < g.n; j++)
            if (g.adj[i][j] || (i == j && g.loop[i]))
                nb.push_back(j);
        s << nb.size();
        for (int j : nb)
            s << " " << j;
        s << "\n";
    }
    return write_bytes(s.str(), name);
}

static void put_word(std::string& s, unsigned w)
{
    s.push_back(static_cast<char>(w & 0xFF));
    s.push_back(static_cast<char>((w >> 8) & 0xFF));
}

std::string write_binary(const test_graph& g, const std::string& name)
{
    std::string s;
    put_word(s, g.n);
    // One word per vertex stands between the count and the edge lists; read_binary_file reads past
    // these words without using them.
    for (int i = 0; i < g.n; i++)
        put_word(s, 0xBEEF);
    for (int i = 0; i < g.n; i++) {
        std::vector<int> nb;
        // Starting at i lists each edge once, under its lower end, and still includes the loop at
        // i.
        for (int j = i; j < g.n; j++)
            if (g.adj[i][j] || (i == j && g.loop[i]))
                nb.push_back(j);
        put_word(s, static_cast<unsigned>(nb.size()));
        for (int j : nb) {
            put_word(s, j);
            // Each target is followed by a second word, which the reader must consume to stay
            // aligned.
            put_word(s, 7);
        }
    }
    return write_bytes(s, name);
}

test_graph read_lad_file(const std::string& path)
{
    std::ifstream f(path);
    int n;
    f >> n;
    test_graph g(n);
    for (int i = 0; i < n; i++) {
        int d;
        f >> d;
        for (int k = 0; k < d; k++) {
            int w;
            f >> w;
            g.add(i, w);
        }
    }
    return g;
}

test_graph read_binary_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    auto word = [&f]() {
        // Zeroed before the read, so a word past the end of the file comes out as 0.
        unsigned char b[2] = {0, 0};
        f.read(reinterpret_cast<char*>(b), 2);
        return static_cast<int>(b[0] | (b[1] << 8));
    };
    int n = word();
    test_graph g(n);
    for (int i = 0; i < n; i++)
        word();
    for (int i = 0; i < n; i++) {
        int e = word();
        for (int k = 0; k < e; k++) {
            int t = word();
            word();
            g.add(i, t);
        }
    }
    return g;
}

// The first pass checks range, that no vertex is used twice on either side, and equal loops; the
// second compares adjacency, where a missing edge must match a missing edge too. An empty mapping
// passes.
bool is_common_induced(const test_graph& a, const test_graph& b, const mapping_t& m)
{
    std::vector<char> used_a(a.n, 0), used_b(b.n, 0);
    for (auto [v, w] : m) {
        // The range tests come first because the used arrays are indexed by the same values.
        if (v < 0 || v >= a.n || w < 0 || w >= b.n || used_a[v] || used_b[w])
            return false;
        used_a[v] = used_b[w] = 1;
        if (a.loop[v] != b.loop[w])
            return false;
    }
    for (size_t i = 0; i < m.size(); i++)
        for (size_t j = 0; j < m.size(); j++)
            if (a.adj[m[i].first][m[j].first] != b.adj[m[i].second][m[j].second])
                return false;
    return true;
}

std::vector<int> left_side(const mapping_t& m)
{
    std::vector<int> v;
    for (auto p : m)
        v.push_back(p.first);
    return v;
}

// Depth-first search confined to the given vertices, which must lie in 0..n-1 and be distinct: a
// repeated one would make the final count fall short. The empty set counts as connected.
bool connected_among(int n, const std::vector<int>& vertices, const std::function<bool(int, int)>& adjacent)
{
    if (vertices.empty())
        return true;
    std::vector<char> in(n, 0), seen(n, 0);
    for (int v : vertices)
        in[v] = 1;
    std::vector<int> todo{vertices[0]};
    seen[vertices[0]] = 1;
    size_t reached = 0;
    while (!todo.empty()) {
        int v = todo.back();
        todo.pop_back();
        reached++;
        for (int u = 0; u < n; u++)
            if (in[u] && !seen[u] && adjacent(v, u)) {
                // Marked when pushed, not when popped, so a vertex enters the stack once and is
                // counted once.
                seen[u] = 1;
                todo.push_back(u);
            }
    }
    return reached == vertices.size();
}

bool is_connected_subgraph(const test_graph& a, const std::vector<int>& vertices)
{
    return connected_among(a.n, vertices, [&a](int v, int u) { return a.adj[v][u] != 0; });
}

namespace {

// Vertex v is bit v % 64 of word v / 64.
typedef std::vector<uint64_t> bitset;

// Branch and bound for the size of a maximum clique; nb[v] is the neighbour set of v and never
// contains v itself.
struct clique_search {
    int n = 0;
    std::vector<bitset> nb;
    // Shared by all levels of the recursion, so a clique found in one branch tightens the pruning
    // in the others. Only the size is kept.
    int best = 0;

    static int count(const bitset& s)
    {
        int c = 0;
        for (uint64_t x : s)
            c += __builtin_popcountll(x);
        return c;
    }

    // Greedy colouring of the candidates gives, in colour order, a bound for each.
    void expand(int size, bitset cand)
    {
        // A clique takes at most one vertex per colour class, so colour[i] bounds any clique
        // within order[0..i]. For the path 0-1-2, class 1 takes 0 and 2, then class 2 takes 1:
        // order is 0, 2, 1 with colours 1, 1, 2.
        std::vector<int> order, colour;
        bitset uncoloured = cand;
        int k = 0;
        while (count(uncoloured) > 0) {
            k++;
            // The vertices that can still join class k; taking one removes its neighbours, which
            // leaves the class without edges.
            bitset q = uncoloured;
            for (size_t wi = 0; wi < q.size(); wi++) {
                while (q[wi]) {
                    int v = static_cast<int>(wi * 64 + __builtin_ctzll(q[wi]));
                    // Clears the bit of v. The neighbour mask below does not cover v, so without
                    // this the inner loop would pick it forever.
                    q[wi] &= q[wi] - 1;
                    uncoloured[v / 64] &= ~(1ULL << (v % 64));
                    for (size_t x = 0; x < q.size(); x++)
                        q[x] &= ~nb[v][x];
                    order.push_back(v);
                    colour.push_back(k);
                }
            }
        }
        for (int i = static_cast<int>(order.size()) - 1; i >= 0; i--) {
            // Colours never increase going backwards, so once one vertex fails the bound the
            // remaining ones fail too, and the whole call can end.
            if (size + colour[i] <= best)
                return;
            int v = order[i];
            bitset next(cand.size());
            for (size_t x = 0; x < cand.size(); x++)
                next[x] = cand[x] & nb[v][x];
            // Recorded before recursing, because a clique with no candidates left makes no further
            // call.
            if (size + 1 > best)
                best = size + 1;
            if (count(next) > 0)
                expand(size + 1, next);
            // Cliques containing v are done; later branches exclude it, which also keeps colour[i]
            // a valid bound for the vertices left.
            cand[v / 64] &= ~(1ULL << (v % 64));
        }
    }
};

// Compatibility graph: vertex (v, w) for equal labels; (v, w) ~ (v', w') when
// v != v', w != w' and adjacency agrees.
clique_search compatibility(const test_graph& a, const test_graph& b, std::vector<std::pair<int, int>>* pairs)
{
    // The position in `pairs` is the vertex number in the clique graph. Pairwise agreement makes a
    // clique exactly a common induced subgraph, one matched pair per clique vertex.
    for (int v = 0; v < a.n; v++)
        for (int w = 0; w < b.n; w++)
            if (a.loop[v] == b.loop[w])
                pairs->push_back({v, w});
    clique_search c;
    c.n = static_cast<int>(pairs->size());
    // Callers that build a candidate set must use this same word count, since expand walks the set
    // and the nb rows with one index.
    size_t words = (c.n + 63) / 64 + 1;
    c.nb.assign(c.n, bitset(words, 0));
    for (int i = 0; i < c.n; i++)
        for (int j = 0; j < c.n; j++) {
            auto [v, w] = (*pairs)[i];
            auto [v2, w2] = (*pairs)[j];
            if (v != v2 && w != w2 && a.adj[v][v2] == b.adj[w][w2])
                c.nb[i][j / 64] |= 1ULL << (j % 64);
        }
    return c;
}

} // namespace

int reference_mcis(const test_graph& a, const test_graph& b)
{
    std::vector<std::pair<int, int>> pairs;
    clique_search c = compatibility(a, b, &pairs);
    if (c.n == 0)
        return 0;
    // Bits from c.n upwards must stay zero, as expand would use them as row numbers in nb.
    bitset all((c.n + 63) / 64 + 1, 0);
    for (int i = 0; i < c.n; i++)
        all[i / 64] |= 1ULL << (i % 64);
    c.expand(0, all);
    return c.best;
}

int reference_mcis_with_pair(const test_graph& a, const test_graph& b, int v, int w)
{
    std::vector<std::pair<int, int>> pairs;
    clique_search c = compatibility(a, b, &pairs);
    int index = -1;
    for (int i = 0; i < c.n; i++)
        if (pairs[i] == std::make_pair(v, w))
            index = i;
    if (index < 0)
        return 0;
    // Starts with the forced pair already chosen and only its neighbours as candidates. The 1
    // covers a pair with no neighbours, where expand records nothing; a pair that is not
    // compatible gave 0 above.
    c.best = 1;
    c.expand(1, c.nb[index]);
    return c.best;
}

// Is a[sub] (in the order given) isomorphic to an induced subgraph of b?
static bool embeds(const test_graph& a, const std::vector<int>& sub, const test_graph& b)
{
    // image[j] is the vertex of b chosen for sub[j]; at depth k only the entries before k are
    // meaningful.
    std::vector<int> image(sub.size(), -1);
    std::vector<char> used(b.n, 0);
    std::function<bool(size_t)> place = [&](size_t k) {
        if (k == sub.size())
            return true;
        for (int w = 0; w < b.n; w++) {
            if (used[w] || a.loop[sub[k]] != b.loop[w])
                continue;
            bool ok = true;
            // Comparing with the vertices placed earlier is enough, because each later one is
            // compared with this one on its own turn.
            for (size_t j = 0; j < k && ok; j++)
                ok = a.adj[sub[k]][sub[j]] == b.adj[w][image[j]];
            if (!ok)
                continue;
            used[w] = 1;
            image[k] = w;
            if (place(k + 1))
                return true;
            // Frees w for the next attempt; image[k] needs no reset, since it is overwritten
            // before it is read.
            used[w] = 0;
        }
        return false;
    };
    return place(0);
}

int reference_connected_mcis(const test_graph& a, const test_graph& b)
{
    int best = 0;
    // Each mask is a nonempty vertex subset of a, so a.n must stay below 32 and the work doubles
    // with each vertex. Checking connectivity in a suffices, as an induced copy in b has the same
    // edges.
    for (uint32_t mask = 1; mask < (1u << a.n); mask++) {
        int size = __builtin_popcount(mask);
        // Skips subsets that cannot improve the answer or fit into b before the costlier tests
        // run.
        if (size <= best || size > b.n)
            continue;
        std::vector<int> sub;
        for (int v = 0; v < a.n; v++)
            if (mask & (1u << v))
                sub.push_back(v);
        if (is_connected_subgraph(a, sub) && embeds(a, sub, b))
            best = size;
    }
    return best;
}

static std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The command goes through the shell, so args may use quoting. A prefix is joined directly to the
// program's path and must bring its own trailing space.
run_output run_mcis(const std::string& args, const std::string& prefix)
{
    static int counter = 0;
    // The counter separates runs within a process, and the pid separates forked children that
    // share the inherited directory and counter value.
    std::string base = temp_path("run" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::string cmd =
        prefix + std::string(MCIS_BINARY) + " " + args + " >" + base + ".out 2>" + base + ".err </dev/null";
    int raw = std::system(cmd.c_str());
    run_output r;
    // Death by a signal is reported as 128 plus its number, as shells do: signal 9 gives 137.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    return r;
}

parsed_report parse_report(const std::string& out)
{
    parsed_report p;
    p.timed_out = out.find("TIMEOUT\n") != std::string::npos;
    p.invalid = out.find("*** Error: Invalid solution") != std::string::npos;
    size_t at = out.find("SOLUTION size:");
    if (at == std::string::npos)
        return p;
    // 14 is the length of "SOLUTION size:"; atoi skips the blanks after it.
    p.size = std::atoi(out.c_str() + at + 14);
    size_t sol = out.find("sol: ", at);
    size_t end = out.find('\n', sol);
    if (sol == std::string::npos || end == std::string::npos)
        return p;
    std::istringstream pairs(out.substr(sol + 5, end - sol - 5));
    std::string bar;
    int v, w;
    char c;
    // Each pair needs its own opening and closing bar, as in "|0 3| |1 4|"; reading stops at the
    // first text of another shape.
    while (pairs >> c && c == '|' && pairs >> v >> w >> c)
        p.mapping.push_back({v, w});
    // Set only when a closing line after the mapping repeats the size, such as ">>> 7 - ", and the
    // number of pairs read equals it.
    p.ok = out.find(">>> " + std::to_string(p.size) + " - ", end) != std::string::npos
           && static_cast<int>(p.mapping.size()) == p.size;
    return p;
}

} // namespace testing_support

namespace testing_support {

// Passes each edge once, from its lower end, and turns the separate loop flags into edges from a
// vertex to itself.
mcis::graph to_graph(const test_graph& g)
{
    mcis::graph r(g.n);
    for (int i = 0; i < g.n; i++) {
        if (g.loop[i])
            r.add_edge(i, i);
        for (int j = i + 1; j < g.n; j++)
            if (g.adj[i][j])
                r.add_edge(i, j);
    }
    return r;
}

// Graphs of large automorphism groups.
test_graph complete(int n)
{
    test_graph g(n);
    for (int v = 0; v < n; v++)
        for (int u = v + 1; u < n; u++)
            g.add(v, u);
    return g;
}

test_graph cycle(int n)
{
    test_graph g(n);
    // The remainder closes the ring by joining n - 1 to 0; a simple cycle needs n of at least 3.
    for (int v = 0; v < n; v++)
        g.add(v, (v + 1) % n);
    return g;
}

test_graph path(int n)
{
    test_graph g(n);
    for (int v = 0; v + 1 < n; v++)
        g.add(v, v + 1);
    return g;
}

// The a x b grid (a x b x c with c > 1).
test_graph grid(int a, int b, int c)
{
    test_graph g(a * b * c);
    // x varies fastest: in a 3 x 4 grid, (2, 1, 0) is vertex 1 * 3 + 2 = 5. Each edge below is
    // added once, from the end with the smaller coordinate.
    auto id = [&](int x, int y, int z) { return (z * b + y) * a + x; };
    for (int z = 0; z < c; z++)
        for (int y = 0; y < b; y++)
            for (int x = 0; x < a; x++) {
                if (x + 1 < a)
                    g.add(id(x, y, z), id(x + 1, y, z));
                if (y + 1 < b)
                    g.add(id(x, y, z), id(x, y + 1, z));
                if (z + 1 < c)
                    g.add(id(x, y, z), id(x, y, z + 1));
            }
    return g;
}

// Copy c occupies vertices c * h.n to c * h.n + h.n - 1, with no edges between copies. Only edges
// between distinct vertices are copied.
test_graph copies(const test_graph& h, int k)
{
    test_graph g(h.n * k);
    for (int c = 0; c < k; c++)
        for (int v = 0; v < h.n; v++)
            for (int u = v + 1; u < h.n; u++)
                if (h.adj[v][u])
                    g.add(c * h.n + v, c * h.n + u);
    return g;
}

// The sides are 0..a-1 and a..a+b-1, so a = 1 gives a star centred on vertex 0.
test_graph complete_bipartite(int a, int b)
{
    test_graph g(a + b);
    for (int v = 0; v < a; v++)
        for (int u = a; u < a + b; u++)
            g.add(v, u);
    return g;
}

peak_run run_with_peak(const std::string& args, const std::string& input)
{
    const std::string err_path = temp_path("peak_err" + std::to_string(getpid()));
    const std::string report_path = temp_path("peak_report" + std::to_string(getpid()));
    // The report's name is the same for every call in a process, so an old report would pass for
    // this run's if the helper failed.
    std::remove(report_path.c_str());
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        // The child must drop its copy of the write end, or the program would keep its own input
        // open and never see the end of it.
        close(fds[1]);
        FILE* err = freopen(err_path.c_str(), "w", stderr);
        (void)err;
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        // Split on white space with no shell involved, so quotes in args have no special meaning.
        std::vector<std::string> words;
        std::istringstream split(args);
        for (std::string w; split >> w;)
            words.push_back(w);
        std::string report = report_path;
        // argv points into these strings, so the words are collected first: growing the vector
        // later could move them.
        std::vector<char*> argv{const_cast<char*>(PEAK_OF), report.data(), const_cast<char*>(MCIS_BINARY)};
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(PEAK_OF, argv.data());
        _exit(127);
    }
    // With no reader left in this process, a write after the program has gone fails instead of
    // blocking on a full pipe.
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN); // the program may refuse the input before reading it all
    size_t written = 0;
    while (written < input.size()) {
        // A pipe may accept only part of the data, so the loop resumes from what was taken.
        const ssize_t n = write(fds[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // Must come before the wait: a program that reads to the end of its input would otherwise
    // never exit, and both sides would hang.
    close(fds[1]);
    waitpid(child, nullptr, 0);
    peak_run r;
    std::ifstream report(report_path);
    if (!(report >> r.status >> r.peak_kb)) // the helper itself failed: no status
        r = peak_run{};
    std::ifstream f(err_path);
    std::stringstream text;
    text << f.rdbuf();
    r.err = text.str();
    return r;
}

} // namespace testing_support
