// mcis: maximum common induced subgraph of two graphs.
//
// The one public header of the library. A solver owns its backend (a GPU, or
// a pool of CPU workers) and solves pairs one after another:
//
//     mcis::solver s;                       // auto: GPU if usable, else every core
//     mcis::result r = s.solve(g0, g1, {});
//     // r.size, r.mapping (pairs of input vertex ids), r.complete
//
// Nothing here prints or ends the process: failures are thrown as the
// exception types below, and verbose progress goes to options::progress.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mcis {

// Graphs hold at most this many vertices: the search's ids are 16-bit words,
// one value of which means "no vertex". A backend may take fewer
// (solver::vertex_limit), and memory may allow fewer still.
constexpr int graph_vertex_limit = 65534;

// A tetrahedral stereocentre of a molecule's graph. `centre` is its vertex
// on an atom graph, or its atom as bond_atoms numbers atoms on a bond graph.
// `around` holds its four neighbours in the order that `clockwise` refers
// to: each a vertex (a neighbouring atom, or on a bond graph the bond to
// it), or -1 for an implicit hydrogen or a lone pair. Seen from around[0],
// around[1], [2] and [3] turn clockwise when `clockwise` is set (RDKit's
// CHI_TETRAHEDRAL_CW, SMILES' @@), else anticlockwise.
struct stereo_centre {
    int32_t centre = -1;
    std::array<int32_t, 4> around{-1, -1, -1, -1};
    bool clockwise = false;
};

// How a graph holds its edges (graph below): as rows of n bits a vertex, or
// as sorted lists, in memory in proportion to the edges. `automatic` takes
// lists for graphs of more than graph_rows_up_to vertices and moves to rows
// once the lists would take more than half of what rows take.
enum class graph_storage { automatic, rows, lists };
constexpr int graph_rows_up_to = 4096;

// A graph as a value. Rows are row_words() 64-bit words long: bit u of row v
// of arcs is set when an arc v->u was given; adjacency holds the same rows
// made symmetric (an edge is an arc in either direction), which is what the
// undirected search reads. While every arc has its reverse, arcs is empty
// and the adjacency rows are the arcs too (has_arc reads them), so that an
// undirected graph takes its rows once; the first arc without its reverse
// gives arcs its own rows. A self-loop at v is bit v of loops, never part of
// the rows. Labels are optional: vertex_labels holds n entries or none (all
// 0), arc_labels n*n entries or none, the label of arc v->u at v*n+u and of
// the loop at v at v*n+v.
//
// A graph held as lists (lists_form()) has no rows: adjacency and arcs are
// empty, and neighbours[v] lists the vertices adjacent to v (an arc either
// way), increasing; out_neighbours[v] the heads of v's arcs, or no entry at
// all while every arc has its reverse. Loops and labels are as above. The
// accessors below read either form.
struct graph {
    int n = 0;
    std::vector<uint64_t> adjacency;
    std::vector<uint64_t> arcs;
    std::vector<std::vector<uint32_t>> neighbours, out_neighbours;
    std::vector<uint64_t> loops;
    std::vector<uint32_t> vertex_labels;
    std::vector<uint32_t> arc_labels;
    // A molecule's bond graph (a vertex per bond, adjacent bonds sharing an
    // atom): the two atoms of vertex v's bond at 2v and 2v+1, or none. When
    // both graphs of a pair have them, a mapping must also keep the shape of
    // every triangle of bonds (three on one atom map to three on one atom,
    // a ring of three to a ring), which the bond graph alone does not tell.
    std::vector<int32_t> bond_atoms;
    // Bond graphs whose rings are matched whole or not at all: 1 for each
    // vertex whose bond lies in a ring (n entries, on both graphs or none).
    // A mapping may then hold such a bond only on a cycle of its own
    // mapped bonds; ring bonds must map to ring bonds (give them other
    // labels than chain bonds).
    std::vector<uint8_t> ring_bonds;
    // A molecule's tetrahedral stereocentres, when chirality is matched
    // (stereo_centre). A centre mapped onto a centre of the other graph
    // keeps its handedness: once three of its four neighbours are mapped,
    // their images stand around the image centre the same way round.
    std::vector<stereo_centre> stereo_centres;

    graph() = default;
    // n vertices and no edges; throws input_error when n is outside 0 to
    // graph_vertex_limit.
    explicit graph(int vertices, graph_storage storage = graph_storage::automatic);
    // Adds the edge v-w (both arcs), or the self-loop at v when w == v.
    // Throws input_error for ids outside 0 to n-1.
    void add_edge(int v, int w, uint32_t label = 0);
    // Drops arcs' own rows when they equal the adjacency rows (every arc has
    // its reverse), for a graph built arc by arc.
    void share_symmetric_arcs();
    // Adds the arc v->w with its label (a self-loop when w == v).
    void add_arc(int v, int w, uint32_t label = 0);
    void set_vertex_label(int v, uint32_t label);
    // Gives the arcs storage of their own while every arc still has its
    // reverse (a graph built before all its arcs are known);
    // share_symmetric_arcs drops it again.
    void keep_arcs_apart();

    size_t row_words() const { return (static_cast<size_t>(n) + 63) / 64; }
    bool lists_form() const { return adjacency.empty() && !neighbours.empty(); }
    // Whether some arc lacks its reverse, or the arcs are kept apart anyway.
    bool has_own_arcs() const { return !arcs.empty() || !out_neighbours.empty(); }
    bool adjacent(int v, int w) const { return lists_form() ? listed(neighbours, v, w) : bit(adjacency, v, w); }
    bool has_arc(int v, int w) const
    {
        if (v == w)
            return has_loop(v);
        if (lists_form())
            return listed(out_neighbours.empty() ? neighbours : out_neighbours, v, w);
        return bit(arcs.empty() ? adjacency : arcs, v, w);
    }
    bool has_loop(int v) const { return (loops[static_cast<size_t>(v) >> 6] >> (v & 63)) & 1u; }
    // Calls f(u) for every u adjacent to v, or with `arcs_only` for the
    // heads of v's arcs, increasing; self-loops aside.
    template <class F>
    void for_each_neighbour(int v, F f, bool arcs_only = false) const
    {
        if (lists_form()) {
            for (uint32_t u : arcs_only && !out_neighbours.empty() ? out_neighbours[v] : neighbours[v])
                f(static_cast<int>(u));
            return;
        }
        const std::vector<uint64_t>& rows = arcs_only && !arcs.empty() ? arcs : adjacency;
        const size_t words = row_words();
        for (size_t k = 0; k < words; k++)
            for (uint64_t bits = rows[static_cast<size_t>(v) * words + k]; bits; bits &= bits - 1)
                f(static_cast<int>(64 * k) + __builtin_ctzll(bits));
    }
    uint32_t vertex_label(int v) const { return vertex_labels.empty() ? 0 : vertex_labels[v]; }
    uint32_t arc_label(int v, int w) const
    {
        return arc_labels.empty() ? 0 : arc_labels[static_cast<size_t>(v) * n + w];
    }
    int degree(int v) const;
    long long edge_count() const;

  private:
    bool bit(const std::vector<uint64_t>& rows, int v, int w) const
    {
        return (rows[static_cast<size_t>(v) * row_words() + (static_cast<size_t>(w) >> 6)] >> (w & 63)) & 1u;
    }
    static bool listed(const std::vector<std::vector<uint32_t>>& lists, int v, int w);
    void insert_arc(int v, int w);
    void move_to_rows_when_dense();
    bool automatic_ = false;
    size_t listed_ = 0; // entries of the lists, for the move to rows
};

// Thrown for input that cannot be solved: unreadable or malformed files,
// graphs beyond a limit, ids out of range. what() is the message.
class input_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown when the device runtime fails. what() is the full line: the call as
// the source writes it, the runtime's error and status, and the source file
// and line, as in "cudaMalloc(&p, out_bytes) returned out of memory(2) at
// cuda_backend.cu:260".
class device_error : public std::runtime_error {
  public:
    device_error(const std::string& line, int status) : std::runtime_error(line), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// binary: the ARG database's 16-bit words (vertex and arc attribute words
// become labels); lad: LAD text; vlad: LAD text with a label before each
// vertex's neighbour count; dimacs: "p edge N M", "e u v" and "n v label"
// lines with ids from 1.
enum class file_format { binary, lad, vlad, dimacs };

// The format a file's name suggests, the one table of every front end:
// .lad, .vlad, and .dimacs, .col or .clq (DIMACS graphs and clique
// instances); any other name is ARG binary.
file_format format_of_name(const std::string& path);

// The outcome of reading one graph file. On failure `message` holds the text
// to show (ending in a line break). `announced_vertices` is the vertex count
// that an ARG binary file's first word announces, also when the read fails
// afterwards (-1: none read), for a front end to say. A file that cannot be
// opened fails with "PATH: Cannot open file: REASON.", a directory with
// "PATH: is a directory, not a graph file."
struct read_result {
    bool ok = false;
    graph value;
    long long announced_vertices = -1;
    std::string message;
    // Read, but with something to say on standard error (data the format has
    // no place for): lines ending in a line break, or empty.
    std::string warning;
};

// With a cancel flag, a read stops soon after the flag is raised (also one
// blocked on a pipe that a signal interrupts), failing with "PATH: the read
// was stopped."
read_result read_graph_file(const std::string& path, file_format format, const std::atomic<bool>* cancel = nullptr);
// The same for the bytes of a file held in memory; `name` stands for the path
// in messages.
read_result read_graph_bytes(const std::string& bytes, file_format format, const std::string& name);
// The same for the process's standard input, "standard input" in messages.
read_result read_graph_stdin(file_format format, const std::atomic<bool>* cancel = nullptr);
// The same, throwing input_error with the message (without its line break).
graph read_graph(const std::string& path, file_format format);

enum class device { automatic, gpu, cpu };

// Which labels must agree under the mapping.
enum class label_kind { none, vertex, edge, both };

// The rules a mapping is held to, besides adjacency.
struct match_rules {
    label_kind labels = label_kind::none;
    // Labels are compared modulo this value; 0 compares them whole.
    uint32_t label_mod = 0;
    // Arcs must map to arcs in the same direction: an arc one way, arcs both
    // ways and no arc are three different relations.
    bool directed = false;
};

// One cancel token: a flag that any thread may set, and an optional deadline.
class cancel_token {
  public:
    void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }
    void reset() noexcept { flag_.store(false, std::memory_order_relaxed); }
    // The flag's address, for code that must poll it without a call (a signal
    // handler may store into it through cancel()).
    const std::atomic<bool>& flag() const noexcept { return flag_; }

  private:
    std::atomic<bool> flag_{false};
};

// What a long run has reached, for a status line: the seconds since it
// started, the best size so far, the largest size not yet ruled out (the
// bound of the work not yet finished, so it falls as parts of the tree are
// done) and the search nodes of the parts finished so far.
struct run_status {
    double seconds = 0;
    int size = 0;
    int upper_bound = 0;
    unsigned long long nodes = 0;
};

// The status line of the command line's --progress (and Python's), as in
// "mcis: 12.0 s, size 40, upper bound 55, 1.23 M nodes/s": the rate is the
// one since the start (nodes are counted as parts of the tree finish, so a
// rate over a few seconds would jump).
std::string status_line(const run_status& now);

// The search's measures, each on by default. None changes an answer;
// turning one off shows what it is worth (search_measures lists them, with
// the names --without takes).
struct measure_switches {
    // Before the exact search, one greedy dive that pairs each vertex with
    // the partner keeping the bound highest; its mapping is the search's
    // starting best (and a stopped run reports at least it).
    bool greedy_start = true;
    // After that dive, up to 32 more with random choices among near-equal
    // ones (all dives together at most 50 ms); the largest mapping wins.
    bool greedy_restarts = true;
    // A search that runs longer than a second is joined by dives from the
    // best mapping so far (part of it dropped, the rest completed anew) on
    // the solving thread, which otherwise only waits: larger mappings are
    // found sooner, and a stopped run reports them. Not on a CPU backend of
    // one thread, which keeps a run to one core.
    bool local_search = true;
    // Pop a whole run of classes once its bound fails, not one at a time.
    bool pop_failed_run = true;
    // Do not scan the classes for a choice that is already forced.
    bool skip_forced_choice = true;
    // Branch on a vertex of the chosen class's smaller side.
    bool smaller_side = true;
    // Test the nodes close to failing by their vertices' neighbour counts in
    // each class, and cut those that cannot beat the best (pairs held as
    // masks).
    bool count_filter = true;
    // Connected mode: drop from each node's classes the vertices that the
    // mapping cannot reach through them, and cut the node when what is
    // left cannot beat the best (pairs held as masks).
    bool reach = true;
    // Cut the nodes where a class's two sides cannot keep equal numbers of
    // edges among the vertices a better mapping would take from them (pairs
    // held as masks whose graphs differ in density by more than chance).
    bool edge_count = true;
    // Hold each class as bit masks (pairs of at most 254 vertices whose
    // relations take at most 16 codes; on the GPU, of at most 128 vertices):
    // the same search tree at a fraction of the cost per node.
    bool mask_classes = true;
    // Skip the branches near the root that an automorphism of either graph
    // maps onto branches already searched (a build without nauty skips
    // none). Highly symmetric pairs gain the most.
    bool symmetry = true;
    // On pairs with a graph of more than 64 vertices (CPU, whole
    // solves): after the first second, the search for larger mappings takes
    // turns with decisions from the top down ("is there a mapping of g
    // pairs?", g = the bound, one less each time one is refuted). The upper
    // bound then falls where the search's own would stay at the smaller
    // graph's size, and a pair is proved when the two meet. Not on pairs
    // whose workers' stacks, handed back at each switch, could take more
    // than a gigabyte (thousands of vertices).
    bool descent = true;
};

struct options {
    // Only connected common subgraphs count.
    bool connected = false;
    // Labels and directions; by default neither is in force.
    match_rules rules;
    // Seconds the search may take; 0 means no limit, a negative value stops
    // at once. Fractions are allowed.
    double time_limit = 0;
    // Receives the verbose progress lines (each without its line break).
    // Called from the solving thread or from workers, one call at a time.
    std::function<void(const std::string&)> progress;
    // Called about every status_every seconds while the search runs, from
    // the solving thread, with what the run has reached. Empty: never.
    std::function<void(const run_status&)> status;
    double status_every = 5;
    // A certificate of optimality: with a path prefix, the solve writes
    // PREFIX.opb, the pseudo-Boolean model of the pair (the standard
    // encoding: a variable per compatible vertex pair, at most one partner
    // per vertex, the induced condition for every two pairs whose relations
    // differ, most pairs as the objective), and PREFIX.pbp, a proof in
    // VeriPB's format 1.1 of every step of the search, which an independent
    // checker verifies (`veripb PREFIX.opb PREFIX.pbp`). The proof ends with
    // the optimality conclusion when the run is complete, and is written as
    // PREFIX.pbp.unfinished until it concludes (see result::certificate). The search then
    // runs on the solver's CPU threads (one thread: the calling one; more:
    // parts of the proof in PREFIX.pbp.partN files, spliced into PREFIX.pbp
    // at the end), without the measures whose reasoning the proof does not
    // log yet (search_measures says which); connected mode and a handoff are
    // refused with it. Empty: no certificate.
    std::string proof;
    // The proof in parts that a checker takes on every core: PREFIX.pbp is
    // the top of the tree, each part of at least proof_part_bytes of lines
    // is a proof of its own (PREFIX.part-K.pbp), checked against the model
    // plus the axioms that PREFIX.parts lists (python3 -m mcis.certificates
    // builds them and runs the checker on each). The least size is about
    // what a checker's reading of the model costs (0.7 s for a model of
    // 4 MB, the time to check 0.5 MB of steps), paid once for each part.
    bool proof_in_parts = false;
    unsigned long long proof_part_bytes = 256ull << 10;
    // With proof_in_parts: a part's proof waits to be written while the
    // parts written and not yet removed, and the steps of the parts being
    // searched, take more than this many bytes, so that a check that
    // follows the run and removes what it accepts keeps the disk bounded
    // (0: no bound). With no part left to remove, the parts being searched
    // may pass the bound alone: a part is not cut. With no part removed
    // for 10 minutes, the proof is given up.
    unsigned long long proof_disk_bytes = 0;
    // The search's measures, all on by default.
    measure_switches measures;
};

// The search's measures, one entry each: the name that --without takes, the
// field of measure_switches that switches it, what it does (the help text), and,
// for the measures whose steps a certificate's proof does not log yet, how
// the message of a certificate run names them (the certificate's search
// runs without them; nullptr for the others, which it keeps or which do not
// arise there). The command line's --without, its help and that message are
// made from this list.
struct search_measure {
    const char* name;
    bool measure_switches::*field;
    const char* what;
    const char* proof_runs_without;
};
extern const search_measure search_measures[];
extern const unsigned search_measure_count;

// The protocol for running one pair across processes or machines
// (mcis/handoff.h).
struct handoff;

struct statistics {
    unsigned long long host_nodes = 0;
    unsigned long long device_nodes = 0;
    // Search nodes that added a pair, host and device: with the best size
    // fixed, the same however the tree is split between threads.
    unsigned long long branches = 0;
    unsigned long long launches = 0;
    unsigned long long groups = 0;
    double host_seconds = 0;
    double transfer_seconds = 0;
    double kernel_seconds = 0;
    // CPU workers: seconds they waited for work while a launch ran, summed
    // over workers (0 on the GPU).
    double worker_idle_seconds = 0;
    // What the solve counted its memory to be, before the search: the pair
    // as given and the solver's own data for it, without the search stacks'
    // growth (a pair whose count exceeds half the usable memory is refused).
    unsigned long long memory_estimate_bytes = 0;
};

// The statistics' fields, one entry each, in the order reports give them:
// the name in JSON and Python, the words of the --stats lines, and the
// member (a count or seconds: one of the two is set). Every report of the
// statistics is made from this list.
struct statistic_field {
    const char* name;
    const char* words;
    unsigned long long statistics::*count;
    double statistics::*seconds;
};
extern const statistic_field statistic_fields[];
extern const unsigned statistic_field_count;

typedef std::vector<std::pair<int, int>> mapping;

struct result {
    int size = 0;
    // Pairs (g0 vertex, g1 vertex) in the ids of the graphs as given.
    mapping pairs;
    // True when the size is proved optimal; false when the search stopped
    // early (time limit or cancel) and the mapping is the best found by then.
    bool complete = false;
    // True when a cancel (a signal, cancel_token::cancel) stopped the run
    // before it was complete; false after the time limit or a complete run.
    bool interrupted = false;
    // True when the search stopped early because its stacks would have
    // outgrown the memory left to them (three quarters of the machine's, or
    // of an address-space limit, less what the pair's data takes) or memory
    // ran out: the mapping is the best found by then.
    bool out_of_memory = false;
    // No mapping larger than this exists: the size itself when complete;
    // after a stop, the largest size the unsearched part of the tree may
    // still hold (at first the bound of the root). A run that resumes groups
    // or gives some away speaks of the groups it searched, as `complete` does.
    int upper_bound = 0;
    // The verifier's verdict on the mapping, and its first fault line.
    bool valid = true;
    std::string fault;
    double seconds = 0;
    statistics stats;
    std::string backend;  // "cpu" or "gpu"
    unsigned threads = 0; // CPU workers; 0 on the GPU
    // Vertex orders: ordered vertex i of g0 is input vertex order0[i].
    std::vector<int> order0, order1;
    // With handoff::hand_back_after: the groups not searched yet.
    std::vector<std::string> untried_groups;
    // With options::proof: whether PREFIX.opb and PREFIX.pbp were written
    // and the proof concludes that the mapping is optimal. A stopped run's
    // proof has no conclusion and stays PREFIX.pbp.unfinished (as does the
    // proof of a killed run); a run stopped while a large model was being
    // written leaves neither file. No run leaves an earlier run's PREFIX.pbp.
    bool certificate = false;
};

class solver {
  public:
    // Chooses the backend once. threads 0 means every core. Throws
    // device_error when device::gpu is asked for and none is usable. Only
    // reset_device resets the GPU: a library must not reset a host
    // application's CUDA context.
    explicit solver(device where = device::automatic, unsigned threads = 0, bool reset_device = false);
    ~solver();
    solver(const solver&) = delete;
    solver& operator=(const solver&) = delete;

    // Solves one pair. A cancel token, when given, stops the search early
    // (from any thread); the result then has complete == false. Throws
    // input_error for graphs beyond the backend's vertex limit or beyond the
    // memory the search would need, device_error when the device fails and
    // std::bad_alloc when memory runs out before the search (a run whose
    // search runs out of memory reports what it found, out_of_memory).
    result solve(const graph& g0, const graph& g1, const options& opts = {}, const cancel_token* cancel = nullptr);
    // The same for one part of a pair's search, under the protocol
    // (mcis/handoff.h).
    result solve(const graph& g0, const graph& g1, const options& opts, const handoff& part,
                 const cancel_token* cancel = nullptr);

    // "cpu" or "gpu", the worker count, and the line "Backend: ..." of -v.
    std::string backend() const;
    // The most vertices a graph may have on this solver's backend.
    unsigned vertex_limit() const;
    unsigned threads() const;
    std::string describe() const;

  private:
    friend struct solver_access; // the library's internal entry points
    struct impl;
    std::unique_ptr<impl> impl_;
};

// One solve on a solver made for it.
result solve(const graph& g0, const graph& g1, const options& opts = {}, device where = device::automatic,
             unsigned threads = 0);

// The verifier: empty when m is one-to-one, pairs vertices of equal loop
// labels and keeps adjacency and non-adjacency (and, with rules, labels and
// directions; with `connected`, that its pairs induce a connected graph);
// otherwise the line naming the first fault, as "node 3 of g0 used twice".
std::string check_mapping(const graph& g0, const graph& g1, const mapping& m, const match_rules& rules = {},
                          bool connected = false);

// Undirected edge labels need both arcs of an edge to carry one label. Empty
// when they do; otherwise the message naming the two arcs.
std::string check_edge_labels(const graph& g, const match_rules& rules);

// Writes the pseudo-Boolean model of the pair to `path`: the PREFIX.opb that
// a solve with options::proof writes for these graphs and rules, byte for
// byte, so that a certificate can be checked against graphs the checker
// read itself. Throws input_error when the file cannot be written.
void write_proof_model(const graph& g0, const graph& g1, const match_rules& rules, const std::string& path);

// Whether this build prunes by symmetry (it was built with nauty); without
// it options::symmetry changes nothing.
bool symmetry_in_build();
// Whether this build has the GPU backend (a GPU must still be usable).
bool cuda_in_build();

} // namespace mcis
