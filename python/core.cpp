// mcis._core: the solver for Python. Graphs arrive as (n, edges, loops);
// the search runs with the GIL released, on a thread of its own, while the
// calling thread watches for Ctrl-C and cancels it.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "mcis/handoff.h"
#include "mcis/mcis.h"

namespace nb = nanobind;

namespace {

typedef std::vector<std::tuple<int, int, uint32_t>> arc_list;

// n vertices, arcs (v, w, label) and vertex labels (n entries, or none).
mcis::graph make_graph(int n, const arc_list& arcs, const std::vector<uint32_t>& vertex_labels)
{
    mcis::graph g(n);
    if (!vertex_labels.empty() && vertex_labels.size() != static_cast<size_t>(n))
        throw mcis::input_error("vertex labels must be given for every vertex or for none");
    for (size_t v = 0; v < vertex_labels.size(); v++)
        g.set_vertex_label(static_cast<int>(v), vertex_labels[v]);
    for (auto [v, w, label] : arcs)
        g.add_arc(v, w, label);
    g.share_symmetric_arcs();
    return g;
}

// Stereocentres given six numbers each: the centre, its four neighbours
// (-1 for none) and 1 when clockwise.
std::vector<mcis::stereo_centre> stereo_centres(const std::vector<int32_t>& flat)
{
    if (flat.size() % 6 != 0)
        throw mcis::input_error("stereocentres take six numbers each: the centre, four neighbours and the handedness");
    std::vector<mcis::stereo_centre> centres(flat.size() / 6);
    for (size_t i = 0; i < centres.size(); i++) {
        centres[i].centre = flat[6 * i];
        for (int k = 0; k < 4; k++)
            centres[i].around[k] = flat[6 * i + 1 + k];
        centres[i].clockwise = flat[6 * i + 5] != 0;
    }
    return centres;
}

std::vector<int32_t> stereo_numbers(const std::vector<mcis::stereo_centre>& centres)
{
    std::vector<int32_t> flat;
    for (const mcis::stereo_centre& c : centres) {
        flat.push_back(c.centre);
        flat.insert(flat.end(), c.around.begin(), c.around.end());
        flat.push_back(c.clockwise ? 1 : 0);
    }
    return flat;
}

mcis::match_rules parse_rules(const std::string& labels, uint32_t label_mod, bool directed)
{
    mcis::match_rules r;
    if (labels == "none")
        r.labels = mcis::label_kind::none;
    else if (labels == "vertex")
        r.labels = mcis::label_kind::vertex;
    else if (labels == "edge")
        r.labels = mcis::label_kind::edge;
    else if (labels == "both")
        r.labels = mcis::label_kind::both;
    else
        throw nb::value_error(("labels must be None, 'vertex', 'edge' or 'both', not '" + labels + "'").c_str());
    r.label_mod = label_mod;
    r.directed = directed;
    return r;
}

mcis::device parse_device(const std::string& name)
{
    if (name == "auto")
        return mcis::device::automatic;
    if (name == "gpu")
        return mcis::device::gpu;
    if (name == "cpu")
        return mcis::device::cpu;
    throw nb::value_error(("device must be 'auto', 'gpu' or 'cpu', not '" + name + "'").c_str());
}

nb::dict result_dict(const mcis::result& r)
{
    nb::dict d;
    d["size"] = r.size;
    d["pairs"] = r.pairs;
    d["complete"] = r.complete;
    d["interrupted"] = r.interrupted;
    d["out_of_memory"] = r.out_of_memory;
    d["upper_bound"] = r.upper_bound;
    d["valid"] = r.valid;
    d["fault"] = r.fault;
    d["seconds"] = r.seconds;
    d["backend"] = r.backend;
    d["threads"] = r.threads;
    d["certificate"] = r.certificate;
    nb::dict s;
    for (unsigned k = 0; k < mcis::statistic_field_count; k++) {
        const mcis::statistic_field& f = mcis::statistic_fields[k];
        if (f.count)
            s[f.name] = r.stats.*f.count;
        else
            s[f.name] = r.stats.*f.seconds;
    }
    d["stats"] = s;
    return d;
}

// A Python callable polled from the solving thread: it takes the GIL for the
// call, and a call that fails answers T's zero.
template <class T>
std::function<T()> polled(nb::object callable)
{
    return [callable]() -> T {
        nb::gil_scoped_acquire acquire;
        try {
            return nb::cast<T>(callable());
        } catch (...) {
            PyErr_Clear();
            return T{};
        }
    };
}

// A solve's settings as the package gives them (Options): the problem, the
// limit, the status callback (called as status(seconds, size, upper_bound,
// nodes) on the caller's thread) and a certificate's path prefix.
struct py_options {
    bool connected = false;
    double timeout = 0; // seconds; 0: none
    std::string labels = "none";
    uint32_t label_mod = 0;
    bool directed = false;
    std::string proof;
    bool proof_in_parts = false; // as mcis::options says
    unsigned long long proof_part_bytes = mcis::options{}.proof_part_bytes;
    unsigned long long proof_disk_bytes = 0;
    nb::object status = nb::none();
    double status_every = 5;
};

// One part of a pair's search (Handoff), as mcis::handoff says; the
// callables are Python's, called with the GIL taken.
struct py_handoff {
    bool resume = false;
    std::vector<nb::bytes> start_groups;
    int known_size = 0;
    double hand_back_after = 0;
    unsigned step_budget = 0;
    size_t split_root = 0;
    nb::object poll_known_size = nb::none();
    nb::object poll_give_away = nb::none();
    nb::object give_away = nb::none();
    nb::object take_groups = nb::none();
};

class py_solver {
  public:
    py_solver(const std::string& device, unsigned threads)
    {
        try {
            solver_ = std::make_unique<mcis::solver>(parse_device(device), threads);
        } catch (const mcis::device_error& e) {
            throw std::runtime_error(e.what());
        }
    }

    // Solves on a worker thread; the caller looks for signals every 10 ms.
    nb::dict solve(const mcis::graph& g0, const mcis::graph& g1, const py_options& opts, const py_handoff& h)
    {
        mcis::handoff part;
        part.resume = h.resume;
        for (const nb::bytes& g : h.start_groups)
            part.start_groups.emplace_back(g.c_str(), g.size());
        part.known_size = h.known_size;
        part.hand_back_after = h.hand_back_after;
        part.split_root = h.split_root;
        part.step_budget = h.step_budget;
        const nb::object poll_give_away = h.poll_give_away, give_away = h.give_away, take_groups = h.take_groups;
        const nb::object status = opts.status;
        // A failing poll knows nothing new and wants nothing.
        if (!h.poll_known_size.is_none())
            part.poll_known_size = polled<int>(h.poll_known_size);
        if (!poll_give_away.is_none() && !give_away.is_none()) {
            // Groups handed to give_away are the caller's from then on, so a
            // failure there is the run's, and stops it.
            part.poll_give_away = polled<unsigned>(poll_give_away);
            part.give_away = [give_away](const std::vector<std::string>& groups) {
                nb::gil_scoped_acquire acquire;
                nb::list out;
                for (const std::string& g : groups)
                    out.append(nb::bytes(g.data(), g.size()));
                try {
                    give_away(out);
                } catch (nb::python_error& e) {
                    // Carried to the caller's thread without the GIL: as text.
                    throw std::runtime_error(std::string("give_away failed: ") + e.what());
                }
            };
        }
        if (!take_groups.is_none()) {
            // Groups taken are this run's from then on: a failure there stops it.
            part.take_groups = [take_groups]() {
                nb::gil_scoped_acquire acquire;
                std::vector<std::string> out;
                try {
                    for (nb::handle g : take_groups()) {
                        const nb::bytes b = nb::cast<nb::bytes>(g);
                        out.emplace_back(b.c_str(), b.size());
                    }
                } catch (const std::exception& e) { // a Python error, or an item that is not bytes
                    throw std::runtime_error(std::string("take_groups failed: ") + e.what());
                }
                return out;
            };
        }
        mcis::options o;
        o.connected = opts.connected;
        o.proof = opts.proof;
        o.proof_in_parts = opts.proof_in_parts;
        o.proof_part_bytes = opts.proof_part_bytes;
        o.proof_disk_bytes = opts.proof_disk_bytes;
        o.rules = parse_rules(opts.labels, opts.label_mod, opts.directed);
        o.time_limit = opts.timeout;
        // The status reaches the caller's thread, which calls `status` with
        // it while it waits: the Python callable runs where the solve was
        // called, and an exception it raises stops the solve.
        std::mutex status_lock;
        mcis::run_status latest;
        bool fresh = false;
        if (!status.is_none()) {
            o.status_every = opts.status_every;
            o.status = [&](const mcis::run_status& now) {
                std::lock_guard<std::mutex> guard(status_lock);
                latest = now;
                fresh = true;
            };
        }
        std::exception_ptr status_failure;
        mcis::cancel_token token;
        const in_progress registered(*this, token);
        mcis::result r;
        std::exception_ptr failure;
        bool interrupted = false;
        {
            nb::gil_scoped_release release;
            std::promise<void> finished;
            std::future<void> done = finished.get_future();
            std::thread worker([&] {
                try {
                    r = solver_->solve(g0, g1, o, part, &token);
                } catch (...) {
                    failure = std::current_exception();
                }
                finished.set_value();
            });
            // The wait ends the moment the search does; every 10 ms it looks
            // for a raised signal (Ctrl-C), which cancels the search.
            while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                if (interrupted)
                    continue;
                nb::gil_scoped_acquire acquire;
                mcis::run_status now;
                bool report = false;
                {
                    std::lock_guard<std::mutex> guard(status_lock);
                    std::swap(report, fresh);
                    now = latest;
                }
                if (report && !status_failure) {
                    try {
                        status(now.seconds, now.size, now.upper_bound, now.nodes);
                    } catch (...) {
                        status_failure = std::current_exception();
                        token.cancel();
                    }
                }
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    token.cancel();
                }
            }
            worker.join();
        }
        if (status_failure)
            std::rethrow_exception(status_failure);
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const mcis::input_error& e) {
                throw nb::value_error(e.what());
            } catch (const mcis::device_error& e) {
                throw std::runtime_error(e.what());
            }
        }
        nb::dict d = result_dict(r);
        // Ctrl-C: the KeyboardInterrupt that the signal check raised is
        // taken back, and the package raises one that carries the result.
        if (interrupted && PyErr_Occurred())
            PyErr_Clear();
        d["ctrl_c"] = interrupted;
        nb::list untried;
        for (const std::string& g : r.untried_groups)
            untried.append(nb::bytes(g.data(), g.size()));
        d["untried"] = untried;
        return d;
    }

    // Stops every solve in progress on this solver, from any thread; each
    // returns its best.
    void cancel()
    {
        std::lock_guard<std::mutex> guard(tokens_lock_);
        for (mcis::cancel_token* t : tokens_)
            t->cancel();
    }

    std::string backend() const { return solver_->backend(); }
    unsigned threads() const { return solver_->threads(); }

  private:
    std::unique_ptr<mcis::solver> solver_;
    // Each call holds a token of its own, listed while the call runs, so
    // that a second solve at once neither takes nor loses the first's cancel.
    struct in_progress {
        py_solver& owner;
        mcis::cancel_token& token;
        in_progress(py_solver& o, mcis::cancel_token& t) : owner(o), token(t)
        {
            std::lock_guard<std::mutex> guard(owner.tokens_lock_);
            owner.tokens_.push_back(&token);
        }
        ~in_progress()
        {
            std::lock_guard<std::mutex> guard(owner.tokens_lock_);
            owner.tokens_.erase(std::find(owner.tokens_.begin(), owner.tokens_.end(), &token));
        }
    };

    std::mutex tokens_lock_;
    std::vector<mcis::cancel_token*> tokens_; // the tokens of the solves in progress
};

// Reads a graph file into (n, arcs, vertex labels, warning text) or raises
// ValueError with the reader's message.
nb::tuple read_file(const std::string& path, const std::string& format)
{
    mcis::file_format f;
    if (format == "lad")
        f = mcis::file_format::lad;
    else if (format == "binary" || format == "arg")
        f = mcis::file_format::binary;
    else if (format == "vlad")
        f = mcis::file_format::vlad;
    else if (format == "dimacs")
        f = mcis::file_format::dimacs;
    else
        throw nb::value_error(("format must be 'arg', 'lad', 'vlad' or 'dimacs', not '" + format + "'").c_str());
    mcis::read_result read = mcis::read_graph_file(path, f);
    if (!read.ok) {
        std::string m = read.message;
        while (!m.empty() && m.back() == '\n')
            m.pop_back();
        throw nb::value_error(m.c_str());
    }
    const mcis::graph& g = read.value;
    arc_list arcs; // by tail, then head, in time linear in the arcs
    for (int v = 0; v < g.n; v++) {
        bool loop = g.has_loop(v);
        g.for_each_neighbour(
            v,
            [&](int w) {
                if (loop && w > v) {
                    arcs.push_back({v, v, g.arc_label(v, v)});
                    loop = false;
                }
                arcs.push_back({v, w, g.arc_label(v, w)});
            },
            true);
        if (loop)
            arcs.push_back({v, v, g.arc_label(v, v)});
    }
    std::vector<uint32_t> labels;
    for (int v = 0; v < g.n && !g.vertex_labels.empty(); v++)
        labels.push_back(g.vertex_label(v));
    return nb::make_tuple(g.n, arcs, labels, read.warning);
}

// A script ended by an uncaught mcis.Interrupted ends as Python ends on an
// uncaught KeyboardInterrupt: killed by SIGINT once the interpreter has
// finished (status 130 in a shell). CPython does that only for its own
// KeyboardInterrupt class, so this runs from the C exit handlers, after
// the interpreter's finalisation, as CPython's own does.
std::atomic<bool> end_by_sigint{false};

extern "C" void exit_by_sigint()
{
    if (!end_by_sigint.load())
        return;
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

void exit_by_sigint_at_exit()
{
    static const bool registered = std::atexit(exit_by_sigint) == 0;
    if (registered)
        end_by_sigint.store(true);
}

} // namespace

NB_MODULE(_core, m)
{
    m.doc() = "The mcis solver (C++ core)";
    m.attr("graph_vertex_limit") = mcis::graph_vertex_limit;
    // A graph: n vertices, arcs (v, w, label) and vertex labels (n entries,
    // or none); a molecule's graph adds its bonds' atoms, its ring bonds and
    // its stereocentres (six numbers each), as mcis::graph holds them.
    nb::class_<mcis::graph>(m, "Graph")
        .def(
            "__init__",
            [](mcis::graph* g, int n, const arc_list& arcs, const std::vector<uint32_t>& labels) {
                try {
                    new (g) mcis::graph(make_graph(n, arcs, labels));
                } catch (const mcis::input_error& e) {
                    throw nb::value_error(e.what());
                }
            },
            nb::arg("n"), nb::arg("arcs"), nb::arg("labels"))
        .def_prop_ro("n", [](const mcis::graph& g) { return g.n; })
        .def_rw("bond_atoms", &mcis::graph::bond_atoms)
        .def_rw("ring_bonds", &mcis::graph::ring_bonds)
        .def_prop_rw(
            "stereo", [](const mcis::graph& g) { return stereo_numbers(g.stereo_centres); },
            [](mcis::graph& g, const std::vector<int32_t>& flat) {
                try {
                    g.stereo_centres = stereo_centres(flat);
                } catch (const mcis::input_error& e) {
                    throw nb::value_error(e.what());
                }
            });
    nb::class_<py_options>(m, "Options")
        .def(nb::init<>())
        .def_rw("connected", &py_options::connected)
        .def_rw("timeout", &py_options::timeout)
        .def_rw("labels", &py_options::labels)
        .def_rw("label_mod", &py_options::label_mod)
        .def_rw("directed", &py_options::directed)
        .def_rw("proof", &py_options::proof)
        .def_rw("proof_in_parts", &py_options::proof_in_parts)
        .def_rw("proof_part_bytes", &py_options::proof_part_bytes)
        .def_rw("proof_disk_bytes", &py_options::proof_disk_bytes)
        .def_rw("status", &py_options::status)
        .def_rw("status_every", &py_options::status_every);
    nb::class_<py_handoff>(m, "Handoff")
        .def(nb::init<>())
        .def_rw("resume", &py_handoff::resume)
        .def_rw("start_groups", &py_handoff::start_groups)
        .def_rw("known_size", &py_handoff::known_size)
        .def_rw("hand_back_after", &py_handoff::hand_back_after)
        .def_rw("step_budget", &py_handoff::step_budget)
        .def_rw("split_root", &py_handoff::split_root)
        .def_rw("poll_known_size", &py_handoff::poll_known_size)
        .def_rw("poll_give_away", &py_handoff::poll_give_away)
        .def_rw("give_away", &py_handoff::give_away)
        .def_rw("take_groups", &py_handoff::take_groups);
    nb::class_<py_solver>(m, "Solver")
        .def(nb::init<const std::string&, unsigned>(), nb::arg("device") = "auto", nb::arg("threads") = 0)
        .def("solve", &py_solver::solve, nb::arg("g0"), nb::arg("g1"), nb::arg("options"), nb::arg("part"))
        .def("cancel", &py_solver::cancel)
        .def_prop_ro("backend", &py_solver::backend)
        .def_prop_ro("threads", &py_solver::threads);
    m.def("read_file", &read_file, nb::arg("path"), nb::arg("format"));
    // The model a certificate of these graphs and rules is checked against.
    m.def("write_proof_model", [](int n0, const arc_list& a0, const std::vector<uint32_t>& l0, int n1,
                                  const arc_list& a1, const std::vector<uint32_t>& l1, const std::string& labels,
                                  uint32_t label_mod, bool directed, const std::string& path) {
        try {
            const mcis::graph g0 = make_graph(n0, a0, l0), g1 = make_graph(n1, a1, l1);
            nb::gil_scoped_release release;
            mcis::write_proof_model(g0, g1, parse_rules(labels, label_mod, directed), path);
        } catch (const mcis::input_error& e) {
            throw nb::value_error(e.what());
        }
    });
    m.def("exit_by_sigint_at_exit", &exit_by_sigint_at_exit);
    m.def("symmetry_in_build", &mcis::symmetry_in_build);
    m.def("status_line", [](double seconds, int size, int upper_bound, unsigned long long nodes) {
        return mcis::status_line(mcis::run_status{seconds, size, upper_bound, nodes});
    });
    m.def("cuda_in_build", &mcis::cuda_in_build);
    m.def(
        "format_of_name",
        [](const std::string& path) {
            static const char* const names[] = {"binary", "lad", "vlad", "dimacs"};
            return std::string(names[static_cast<int>(mcis::format_of_name(path))]);
        },
        nb::arg("path"));
}
