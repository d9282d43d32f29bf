// A solve that writes a certificate of optimality: the model, then the
// logged search (proof/), on one thread or in parts on many.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>

#include "proof/model.h"
#include "proof/proof_log.h"
#include "proof/proof_search.h"
#include "search/greedy.h"
#include "solver/run.h"

namespace mcis::solver_layer {

namespace {

// The proof is written under a name that marks it unfinished, and takes
// the certificate's name only once it concludes: a run stopped or killed on
// the way leaves nothing that passes for a certificate.
std::string proof_path(const options& opts)
{
    return opts.proof + ".pbp";
}

std::string unfinished_path(const options& opts)
{
    return proof_path(opts) + ".unfinished";
}

// A run that writes no certificate leaves no files of an earlier one under
// its prefix, which would pass for its own.
void remove_certificate(const options& opts)
{
    proof::remove_parts(opts.proof);
    std::remove((opts.proof + ".opb").c_str());
    std::remove(proof_path(opts).c_str());
    std::remove(unfinished_path(opts).c_str());
}

// The concluded proof becomes the certificate.
void name_certificate(const options& opts)
{
    if (std::rename(unfinished_path(opts).c_str(), proof_path(opts).c_str()) != 0)
        throw input_error(proof_path(opts) + ": cannot write the proof: " + std::strerror(errno) + ".");
}

} // namespace

// What the certificate does not cover yet is refused rather than left out of it.
void check_proof_options(const run_request& req)
{
    if (req.opts.connected)
        throw input_error("a certificate covers the plain search, not connected mode yet; solve without one of the "
                          "two");
    const handoff& part = req.part;
    if (part.resume || part.known_size > 0 || part.hand_back_after > 0 || part.take_groups || part.give_away
        || part.split_root > 0)
        throw input_error("a certificate covers one whole search: it does not combine with resuming, a known size or "
                          "handing groups between runs");
}

// A run stopped before its search: the model, and a proof of the one
// mapping found, with no conclusion, under the unfinished name (none at all
// when the model itself was stopped). It is no certificate.
void write_unfinished_proof(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, result& res)
{
    std::remove(proof_path(opts).c_str());
    const std::optional<proof::model_ids> model =
        proof::write_model(g0, g1, opts.rules, opts.proof + ".opb", clock.stop);
    if (!model) {
        remove_certificate(opts);
        return;
    }
    proof::proof_log log(unfinished_path(opts), *model, res.order0, res.order1);
    std::vector<unsigned> pairs; // stopped before the ordering, whose orders are the identity
    for (const auto& [v, w] : res.pairs) {
        pairs.push_back(static_cast<unsigned>(v));
        pairs.push_back(static_cast<unsigned>(w));
    }
    log.solution(reinterpret_cast<const unsigned(*)[2]>(pairs.data()), static_cast<unsigned>(res.size));
    log.finish();
    res.certificate = false;
}

// A solve that writes its certificate: the dive's best (or one pair, or
// none), the model, then that mapping as the first solution and the logged
// search of the whole tree: on this thread, or on `threads` in parts spliced
// into one proof. A stop while a large model is written ends the run with
// the dive's mapping and no certificate.
void solve_with_proof(const search_problem& p, const graph& g0_in, const graph& g1_in, const options& opts,
                      const testing::schedule_switches& switches, unsigned threads, const run_clock& clock, result& res)
{
    const search::host_inputs in = p.inputs();
    search::host_best start;
    search::group_list pending;
    if (!p.root.empty())
        pending.add(p.root.at(0), p.root.length(0));
    if (opts.measures.greedy_start)
        res.stats.host_nodes +=
            search::greedy_descent(in, pending, start, greedy_partners, clock.stop.within(greedy_seconds),
                                   opts.measures.greedy_restarts ? greedy_restarts : 0);
    search::take_first_pair(in, pending, start);
    std::remove(proof_path(opts).c_str());
    proof::remove_parts(opts.proof);
    const std::optional<proof::model_ids> model =
        proof::write_model(g0_in, g1_in, opts.rules, opts.proof + ".opb", clock.stop);
    proof::logged_search_result r;
    if (!model) {
        remove_certificate(opts);
        r.size = start.size;
        r.open_bound = search::groups_bound(p.root, p.matrices->wide);
        r.complete = r.open_bound <= r.size;
    } else {
        proof::progress_report report;
        if (opts.status) {
            report.every = std::max(0.05, opts.status_every);
            report.call = [&](const proof::logged_progress& now) {
                run_status st;
                st.seconds = util::seconds_since(clock.start);
                st.size = static_cast<int>(now.size);
                st.upper_bound = static_cast<int>(now.upper_bound);
                st.nodes = res.stats.host_nodes + now.steps;
                opts.status(st);
            };
        }
        // A proof that cannot be written whole (a full disk, a stop while
        // its parts are joined) ends its search at once, and leaves no files
        // that would pass for one.
        try {
            if (threads > 1 || opts.proof_in_parts) {
                start.pairs.resize(2 * start.size);
                const proof::parts_request parts{opts.proof, opts.proof_part_bytes, opts.proof_disk_bytes,
                                                 switches.delay_parts_in_parts};
                r = proof::logged_search_parallel(in, p.root, start.pairs, threads, unfinished_path(opts), *model,
                                                  res.order0, res.order1, clock.stop, report,
                                                  opts.proof_in_parts ? &parts : nullptr);
            } else {
                proof::proof_log log(unfinished_path(opts), *model, res.order0, res.order1);
                log.solution(reinterpret_cast<const unsigned(*)[2]>(start.pairs.data()), start.size);
                r = proof::logged_search(in, p.root, start.size, log, clock.stop, report);
                log.finish();
            }
        } catch (...) { // a full disk, or a status hook that threw
            remove_certificate(opts);
            throw;
        }
        res.certificate = r.proof_written && r.complete;
        if (!r.proof_written)
            remove_certificate(opts);
        else if (res.certificate)
            name_certificate(opts);
    }
    const std::vector<unsigned>& best = r.pairs.empty() ? start.pairs : r.pairs;
    res.stats.host_nodes += r.steps;
    res.stats.branches += r.branches;
    res.threads = threads;
    res.backend = "cpu";
    finish_result(g0_in, g1_in, opts, clock, best.data(), r.size, r.complete, r.complete ? r.size : r.open_bound, res);
}

} // namespace mcis::solver_layer
