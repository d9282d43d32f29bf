#include "proof/proof_search.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "proof/doomed_vertex.h"
#include "search/range_layout.h"
#include "search/search_step.h"

namespace mcis::proof {
namespace {

// The branching step's hooks that tell the log which vertex a class left
// unmatched, with the partners it had then: the record is untaken again,
// and its other side is the class's whole.
template <class Id>
struct unmatched_told {
    std::vector<unmatched>& gone;

    void before_take(range_state<Id>*, bidomain<Id>&, unsigned) {}
    bool tries(unsigned, bool) { return true; }
    void exhausted(range_state<Id>* s, bidomain<Id>& b, unsigned fixed, bool right)
    {
        unmatched u{b.level, right, fixed, {}, {}};
        const Id* other = right ? s->left_vtx + b.left_start : s->right_vtx + b.right_start;
        const unsigned length = right ? b.left_count : b.right_count;
        u.open.assign(other, other + length);
        u.ends.assign(1, length);
        gone.push_back(std::move(u));
    }
};

// The run's shared facts when many threads log parts of one proof: the best
// mapping of all of them (each prunes against its size), and the parts, the
// nodes of the split level that the first thread hands to the others.
struct part_task {
    std::vector<uint64_t> group; // the node's run, as a group
    std::vector<unmatched> gone; // the vertices left unmatched on the way to it
    unsigned bound = 0;          // the node's level plus its run's bound
    part_place place;            // where it lies in the tree, for a proof in parts
};

struct shared_run {
    std::atomic<unsigned> best_size{0};
    std::mutex best_lock;
    std::vector<unsigned> best_pairs; // (v, w) in turn, search ids

    std::mutex lock;
    std::condition_variable wake;  // workers: a part is waiting, or no more will come
    std::condition_variable taken; // the thread that makes parts: the queue is shorter
    std::deque<size_t> queue;      // parts not taken yet
    std::vector<part_task> tasks;  // every part so far, by number
    std::vector<char> done;        // by number
    std::vector<part_span> spans;  // where each part's lines are
    bool closed = false;           // the first thread will make no more parts
    // A proof in parts: the tree of parts, the file of each part's lines,
    // and what writes the files that close.
    std::unique_ptr<part_tree> tree;
    std::function<std::string(size_t)> lines_of;
    std::function<void(const std::vector<unit_plan>&)> write;
    double delay_parts_in_parts = 0;  // parts_request::delay_parts_in_parts
    written_parts* on_disk = nullptr; // with a tree: what the proof holds on disk
    unsigned busy = 0;                // workers searching a part (which may make more)
    std::atomic<unsigned> idle{0};    // workers waiting for a part
    std::atomic<size_t> waiting{0};   // queue.size(), read without the lock
    // A thread's log could not be written, or the status hook failed: every
    // thread ends, since the proof is lost.
    std::atomic<bool> abandoned{false};
    // For status lines: the steps of all threads (added at their looks at
    // the stop), and the bound of what the first thread has not handed over
    // yet (0 once it is done).
    std::atomic<unsigned long long> steps{0};
    std::atomic<unsigned> top_bound{0};

    // Whether a worker waits for work that none is left to give.
    bool hungry() const
    {
        return idle.load(std::memory_order_relaxed) > 0 && waiting.load(std::memory_order_relaxed) == 0;
    }

    void offer(const std::vector<unsigned>& pairs)
    {
        const unsigned size = static_cast<unsigned>(pairs.size() / 2);
        std::lock_guard<std::mutex> guard(best_lock);
        if (size > best_pairs.size() / 2) {
            best_pairs = pairs;
            best_size.store(size);
        }
    }
};

template <class Id>
class logged {
  public:
    logged(const search::host_inputs& in, proof_log& log, shared_run* shared = nullptr, unsigned split_level = 0,
           size_t most_waiting = 0, const progress_report* report = nullptr)
        : in_(in), log_(log), shared_(shared), split_level_(split_level), most_waiting_(most_waiting),
          report_(report && report->call ? report : nullptr)
    {
        const unsigned n0 = in.matrices.n0, n1 = in.matrices.n1, m = n0 < n1 ? n0 : n1;
        domains_.resize(stack_capacity_for(m) + m + 2);
        left_.resize(n0 + 1);
        right_.resize(n1 + 1);
        current_.resize(m + 1);
        s_ = range_state<Id>{domains_.data(),
                             0,
                             static_cast<unsigned>(domains_.size()),
                             reinterpret_cast<Id(*)[2]>(current_.data()),
                             left_.data(),
                             right_.data()};
        tactics_ = in.tactics;
        tactics_.connected = false;
        tactics_.pop_failed_run = true;     // a failed bound cuts the node once
        tactics_.skip_forced_choice = true; // a record taken first stays on top (take_first)
    }

    // The search of a group from its node (the root, or a part with the
    // vertices left unmatched on the way to it), logging every step. The
    // root's search concludes the proof when it completes; a part's ends
    // with its node's clause (`from_top`: a part that the first thread
    // handed over). With a split level, the nodes there are not searched
    // but handed to the shared run as parts, marked in the log.
    logged_search_result run(const uchar* group, unsigned best, const util::stop_condition& stop,
                             std::vector<unmatched> gone = {}, long part = no_part, bool from_top = false)
    {
        current_part_ = part;
        hand_first_child_ = shared_ && shared_->delay_parts_in_parts > 0 && from_top;
        logged_search_result r;
        r.size = best;
        load_group(&s_, group, in_.matrices);
        const unsigned start_level = s_.domains[s_.domain_count - 1].level;
        gone_ = std::move(gone);
        unmatched_told<Id> told{gone_};
        unsigned until_check = 1; // a stop that came before the search ends it at once
        unsigned long long steps_told = 0;
        util::instant next_report = report_ ? util::after(util::now(), report_->every) : util::instant{};
        while (s_.domain_count > 0) {
            if (--until_check == 0) {
                until_check = 4096;
                if (shared_) {
                    shared_->steps.fetch_add(r.steps - steps_told, std::memory_order_relaxed);
                    steps_told = r.steps;
                    if (split_level_ > 0)
                        shared_->top_bound.store(stack_bound(&s_), std::memory_order_relaxed);
                }
                if (report_ && util::now() >= next_report) {
                    report_->call({r.size, std::max(r.size, stack_bound(&s_)), r.steps});
                    next_report = util::after(util::now(), report_->every);
                }
                if (ended(stop)) {
                    if (shared_)
                        shared_->steps.fetch_add(r.steps - steps_told, std::memory_order_relaxed);
                    r.open_bound = stack_bound(&s_);
                    return r;
                }
            }
            if (shared_)
                r.size = std::max(r.size, shared_->best_size.load(std::memory_order_relaxed));
            r.steps++;
            const bidomain<Id>& top = s_.domains[s_.domain_count - 1];
            const unsigned level = top.level;
            const run_span run = top_run(&s_);
            if (level + run.bound <= r.size) {
                log_.cut_by_bound(mapping(level), level, gone_, smaller_sides(run.start));
                s_.domain_count = run.start;
                node_done(level, true);
                continue;
            }
            if (is_exhausted(top)) {
                drop_top(&s_);
                if (s_.domain_count == 0 || s_.domains[s_.domain_count - 1].level != level)
                    node_done(level, false);
                continue;
            }
            if (split_level_ > 0 && level == split_level_) {
                if (hand_over(run, level + run.bound, stop))
                    until_check = 1;
                continue;
            }
            if (tactics_.count_filter && !is_taken(top)) {
                unsigned vertex;
                bool right;
                if (doomed_.find(s_, run.start, level, run.bound, r.size, in_.matrices, &vertex, &right))
                    take_first(run.start, static_cast<Id>(vertex), right);
            }
            if (!branch_on_top(&s_, level, tactics_, told))
                continue;
            for (unmatched& u : gone_) // the pair at `level` is new
                u.forget_from(level);
            r.branches++;
            if (level + 1 > r.size) {
                r.size = level + 1;
                r.pairs.clear();
                for (unsigned i = 0; i <= level; i++) {
                    r.pairs.push_back(s_.current[i][0]);
                    r.pairs.push_back(s_.current[i][1]);
                }
                if (shared_)
                    shared_->offer(r.pairs);
                else
                    log_.solution(mapping(level + 1), level + 1);
            }
            // Children are never dropped by their bound here: the next step
            // cuts them, with the classes the log needs.
            const unsigned before = s_.domain_count;
            split_step(&s_, level, 0u, in_.matrices, tactics_);
            if (s_.domain_count == before) // a child without classes: its bound is its size, no better than the best
                log_.cut_by_bound(mapping(level + 1), level + 1, gone_, none_);
            else if (shared_ && split_level_ == 0 && (shared_->hungry() || hand_first_child_)) {
                // A worker of many: share the new node.
                hand_first_child_ = false;
                const run_span children = top_run(&s_);
                if (hand_over(children, level + 1 + children.bound, stop))
                    until_check = 1;
            }
        }
        if (start_level == 0 && !shared_)
            log_.conclude();
        if (shared_)
            shared_->steps.fetch_add(r.steps - steps_told, std::memory_order_relaxed);
        r.complete = true;
        return r;
    }

  private:
    // The node of the top run becomes a part for another thread: its run as
    // a group, and the vertices left unmatched on the way to it (none at its
    // own level: the run is fresh). Its clause will be the part's last line,
    // spliced in where the mark is. Returns true when the run was stopped
    // meanwhile: the part then stays untaken, and the search ends at once.
    bool hand_over(const run_span& run, unsigned bound, const util::stop_condition& stop)
    {
        part_task task;
        const unsigned records = s_.domain_count - run.start, level = s_.domains[run.start].level;
        task.group.resize(group_size<Id>(records, level, in_.matrices.n0, in_.matrices.n1) / sizeof(uint64_t) + 1);
        write_run(reinterpret_cast<uchar*>(task.group.data()), &s_, run.start, records, in_.matrices);
        task.gone = gone_;
        task.bound = bound;
        task.place.parent = current_part_;
        task.place.level = level;
        if (shared_->tree)
            task.place.clause = log_.node_clause(mapping(level), level, gone_);
        s_.domain_count = run.start;
        std::unique_lock<std::mutex> lk(shared_->lock);
        // The workers take parts far faster than this thread makes them,
        // except near the root of a wide tree: there it waits for them, or
        // for the stop, after which they take none (the deadline comes
        // unannounced: it is looked at every few milliseconds).
        if (most_waiting_ > 0)
            while (!shared_->taken.wait_for(lk, std::chrono::milliseconds(5), [&] {
                return shared_->queue.size() < most_waiting_;
            }) && !ended(stop)) {
            }
        const size_t k = shared_->tasks.size();
        if (shared_->tree)
            shared_->tree->add(k, task.place);
        shared_->tasks.push_back(std::move(task));
        shared_->done.push_back(0);
        shared_->spans.push_back(part_span{});
        shared_->queue.push_back(k);
        shared_->waiting.store(shared_->queue.size(), std::memory_order_relaxed);
        log_.mark_part(k);
        shared_->wake.notify_one();
        return ended(stop);
    }

    // Whether the search ends early: at the run's stop, or once a log (this
    // thread's or another's) could not be written, since the proof is lost.
    bool ended(const util::stop_condition& stop)
    {
        if (shared_ && log_.failed())
            shared_->abandoned.store(true);
        return stop.requested() || log_.failed() || (shared_ && shared_->abandoned.load());
    }

    // The run of `level` is gone: its node is refuted, by the bound just
    // logged (which already is the node's clause when no vertex was left
    // unmatched at this level) or by its children.
    void node_done(unsigned level, bool by_bound)
    {
        bool left_here = false;
        for (const unmatched& u : gone_)
            left_here = left_here || u.level >= level;
        while (!gone_.empty() && gone_.back().level >= level)
            gone_.pop_back();
        if (level > 0 && (!by_bound || left_here))
            log_.refuted(mapping(level), level, gone_);
    }

    // Takes the record of the top run (from domains[start]) that holds
    // `vertex` on the given side to the top, fixing that vertex.
    void take_first(unsigned start, Id vertex, bool right)
    {
        bidomain<Id>* top = &domains_[s_.domain_count - 1];
        for (unsigned i = start; i < s_.domain_count; i++) {
            const bidomain<Id>& b = domains_[i];
            const Id* side = right ? s_.right_vtx + b.right_start : s_.left_vtx + b.left_start;
            const unsigned count = right ? b.right_count : b.left_count;
            if (std::find(side, side + count, vertex) != side + count) {
                std::swap(domains_[i], *top);
                break;
            }
        }
        take_given_vertex(s_.left_vtx, s_.right_vtx, top, vertex, right);
    }

    // The mapping's first `level` pairs as the log takes them.
    const unsigned (*mapping(unsigned level))[2]
    {
        wide_mapping_.resize(level);
        for (size_t i = 0; i < level; i++)
            wide_mapping_[i] = {current_[i][0], current_[i][1]};
        return reinterpret_cast<const unsigned(*)[2]>(wide_mapping_.data());
    }

    // The "at most one" constraints of each class's smaller side, the side
    // its bound counts (record_bound: a taken record's left side holds its
    // fixed vertex or the partner's slot too).
    const std::vector<long long>& smaller_sides(unsigned start)
    {
        sides_.clear();
        for (unsigned i = start; i < s_.domain_count; i++) {
            const bidomain<Id>& b = domains_[i];
            const unsigned left = b.left_count + (is_taken(b) ? 1u : 0u);
            if (left <= b.right_total)
                for (unsigned j = 0; j < left; j++)
                    sides_.push_back(log_.row(left_[b.left_start + j]));
            else
                for (unsigned j = 0; j < b.right_total; j++)
                    sides_.push_back(log_.column(right_[b.right_start + j]));
        }
        return sides_;
    }

    const search::host_inputs& in_;
    proof_log& log_;
    shared_run* shared_;
    long current_part_ = no_part;   // the part being searched (no_part: the first thread's)
    bool hand_first_child_ = false; // the test hook of parts in parts: the next child is handed over
    unsigned split_level_;          // the nodes of this level are parts
    size_t most_waiting_;           // parts handed over and not taken, at most (0: no limit)
    const progress_report* report_; // status lines, from this thread (null: none)
    search_tactics tactics_;
    std::vector<bidomain<Id>> domains_;
    std::vector<Id> left_, right_;
    std::vector<std::array<Id, 2>> current_;
    range_state<Id> s_{};
    std::vector<unmatched> gone_;
    doomed_vertex<Id> doomed_;
    std::vector<long long> sides_;
    const std::vector<long long> none_;
    std::vector<std::array<unsigned, 2>> wide_mapping_;
};

} // namespace

namespace {

// One worker of a parallel logged search: takes parts until none is left
// (or the run stops), each logged into the worker's own file.
template <class Id>
void log_parts(const search::host_inputs& in, shared_run& shared, proof_log& log, unsigned worker,
               const util::stop_condition& stop, logged_search_result& counts)
{
    logged<Id> search(in, log, &shared);
    std::unique_lock<std::mutex> lk(shared.lock);
    for (;;) {
        // Done when the first thread and every busy worker have made all
        // the parts they will make, and all are taken.
        shared.idle++;
        shared.wake.wait(lk, [&] {
            return !shared.queue.empty() || (shared.closed && shared.busy == 0) || stop.requested()
                   || shared.abandoned.load();
        });
        shared.idle--;
        if (stop.requested() || shared.abandoned.load() || shared.queue.empty()) {
            shared.wake.notify_all();
            return;
        }
        const size_t k = shared.queue.front();
        shared.queue.pop_front();
        shared.waiting.store(shared.queue.size(), std::memory_order_relaxed);
        shared.busy++;
        shared.taken.notify_one();
        part_task task; // its bound and place stay, for status lines and the proof's parts
        task.group = std::move(shared.tasks[k].group);
        task.gone = std::move(shared.tasks[k].gone);
        const bool from_top = shared.tasks[k].place.parent == no_part;
        lk.unlock();
        if (shared.tree) {
            shared.on_disk->lines_begun(shared.lines_of(k));
            log.open_part_file(shared.lines_of(k));
        }
        log.start_part();
        const long long from = log.written();
        const logged_search_result r =
            search.run(reinterpret_cast<const uchar*>(task.group.data()), shared.best_size.load(), stop, task.gone,
                       static_cast<long>(k), from_top);
        const long long to = shared.tree ? log.close_part_file() : log.written();
        counts.steps += r.steps;
        counts.branches += r.branches;
        lk.lock();
        shared.spans[k] = part_span{worker, from, to};
        shared.done[k] = r.complete && to >= 0;
        if (shared.tree) {
            // The files of the parts that closed are written by this worker,
            // beside the others' search.
            const std::vector<unit_plan> plans =
                shared.tree->finished(k, shared.lines_of(k), to, shared.done[k] != 0, shared.best_size.load());
            if (!plans.empty()) {
                lk.unlock();
                if (!from_top && shared.delay_parts_in_parts > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(shared.delay_parts_in_parts));
                shared.write(plans);
                lk.lock();
            }
        }
        if (--shared.busy == 0)
            shared.wake.notify_all();
    }
}

template <class Id>
logged_search_result search_in_parts(const search::host_inputs& in, const search::group_list& root,
                                     const std::vector<unsigned>& start, unsigned threads, const std::string& path,
                                     const model_ids& model, const std::vector<int>& order0,
                                     const std::vector<int>& order1, const util::stop_condition& stop,
                                     const progress_report& report, const parts_request* parts)
{
    shared_run shared;
    shared.best_pairs = start;
    shared.best_size = static_cast<unsigned>(start.size() / 2);
    const std::string main_path = path + ".main";
    auto part_path = [&](unsigned w) { return path + ".part" + std::to_string(w); };
    // The parts' files go when the search does, whether or not the proof
    // could be written.
    struct removed_at_end {
        std::vector<std::string> paths;
        ~removed_at_end()
        {
            for (const std::string& p : paths)
                std::remove(p.c_str());
        }
    } scratch{{main_path}};
    for (unsigned w = 0; w < threads; w++)
        scratch.paths.push_back(part_path(w));
    // A proof in parts: each part's lines in a file of its own, and the list
    // of parts written as the parts close.
    std::unique_ptr<FILE, int (*)(FILE*)> list(nullptr, fclose);
    std::mutex list_lock;
    // The parts listed so far. A part's line comes after the lines of the
    // parts proved alone that its file holds as axioms (the check reads the
    // list in order), though another thread may still be writing one of
    // those when this part closes: its listing waits for theirs.
    std::set<size_t> listed_parts;
    std::condition_variable part_listed;
    std::exception_ptr write_failure;
    written_parts on_disk(parts ? parts->disk_bytes : 0);
    if (parts) {
        shared.tree = std::make_unique<part_tree>(*parts);
        shared.on_disk = &on_disk;
        shared.delay_parts_in_parts = parts->delay_parts_in_parts;
        shared.lines_of = [&path](size_t k) { return path + ".lines-" + std::to_string(k); };
        const std::string list_path = parts_list_path(parts->prefix);
        list.reset(fopen(list_path.c_str(), "w"));
        if (!list || fputs("mcis proof parts 1\n", list.get()) < 0 || fflush(list.get()) != 0)
            throw input_error(list_path + ": cannot write the list of the proof's parts: " + strerror(errno) + ".");
        shared.write = [&](const std::vector<unit_plan>& plans) {
            for (const unit_plan& plan : plans) {
                if (shared.abandoned.load())
                    return;
                try {
                    const auto ended = [&] { return stop.requested() || shared.abandoned.load(); };
                    if (!on_disk.wait_for_room(ended)
                        || !write_unit(plan, *parts, path, nullptr, 0, model, order0, order1, stop)) {
                        shared.abandoned.store(true);
                        return;
                    }
                    std::unique_lock<std::mutex> guard(list_lock);
                    // Abandoned anywhere (a stop, a full disk): no longer waited for.
                    const auto may_list = [&] {
                        if (shared.abandoned.load())
                            return true;
                        for (const auto& [k, m] : plan.marks)
                            if (m.held >= 0 && !listed_parts.count(k))
                                return false;
                        return true;
                    };
                    while (!may_list())
                        part_listed.wait_for(guard, std::chrono::milliseconds(20));
                    if (shared.abandoned.load())
                        return;
                    if (fputs(plan.listed.c_str(), list.get()) < 0 || fflush(list.get()) != 0)
                        throw input_error(list_path + ": cannot write the list of the proof's parts: " + strerror(errno)
                                          + ".");
                    listed_parts.insert(static_cast<size_t>(plan.unit));
                    part_listed.notify_all();
                    // Counted once listed: a check removes only what the list
                    // names. A holder counted while its line waits for a part
                    // it holds would keep that part's writer waiting for room
                    // that no check can free.
                    on_disk.add(part_proof_path(parts->prefix, static_cast<size_t>(plan.unit)));
                } catch (...) {
                    std::lock_guard<std::mutex> guard(list_lock);
                    if (!write_failure)
                        write_failure = std::current_exception();
                    shared.abandoned.store(true);
                    part_listed.notify_all();
                    return;
                }
                for (const std::string& f : plan.lines_used) {
                    std::remove(f.c_str());
                    on_disk.lines_removed(f);
                }
            }
        };
    }
    std::vector<std::unique_ptr<proof_log>> logs;
    std::vector<logged_search_result> counts(threads);
    // Parts one level below the root's children: enough of them for the
    // threads to share the work evenly, yet each far larger than the work
    // of making it. A proof in parts takes the root's children, each of
    // which is then large enough to be checked alone (a checker reads the
    // whole model for each); idle workers still get nodes below them.
    const unsigned part_level = parts ? 1 : 2;
    logged_search_result r;
    {
        proof_log main_log(proof_log::deferred{path}, main_path, model, order0, order1);
        for (unsigned w = 0; w < threads; w++)
            logs.push_back(std::make_unique<proof_log>(proof_log::deferred{path}, part_path(w), model, order0, order1));
        std::atomic<unsigned> finished{0}; // threads done, the first one's included
        std::exception_ptr report_failure;
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < threads; w++)
            workers.emplace_back([&, w] {
                log_parts<Id>(in, shared, *logs[w], w, stop, counts[w]);
                finished++;
            });
        auto search_top = [&] {
            logged<Id> top(in, main_log, &shared, part_level, 16 * size_t{threads});
            if (!root.empty())
                r = top.run(root.at(0), shared.best_size.load(), stop);
            else
                r.complete = true;
            shared.top_bound.store(0);
            {
                std::lock_guard<std::mutex> guard(shared.lock);
                shared.closed = true;
                shared.wake.notify_all();
            }
            finished++;
        };
        if (report.call) {
            // The first thread searches beside the workers, and this one
            // tells what they have reached until all are done.
            workers.emplace_back(search_top);
            util::instant next = util::after(util::now(), report.every);
            while (finished.load() < threads + 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (util::now() < next)
                    continue;
                next = util::after(util::now(), report.every);
                logged_progress now;
                now.size = shared.best_size.load();
                now.upper_bound = std::max(now.size, shared.top_bound.load());
                now.steps = shared.steps.load();
                {
                    std::lock_guard<std::mutex> guard(shared.lock);
                    for (size_t k = 0; k < shared.tasks.size(); k++)
                        if (!shared.done[k])
                            now.upper_bound = std::max(now.upper_bound, shared.tasks[k].bound);
                }
                if (report_failure)
                    continue;
                try {
                    report.call(now);
                } catch (...) { // the threads end first; the failure is the caller's
                    report_failure = std::current_exception();
                    shared.abandoned.store(true);
                    std::lock_guard<std::mutex> guard(shared.lock);
                    shared.wake.notify_all();
                }
            }
        } else {
            search_top();
        }
        for (std::thread& t : workers)
            t.join();
        if (parts)
            for (size_t k = 0; k < shared.tasks.size(); k++)
                scratch.paths.push_back(shared.lines_of(k));
        if (report_failure)
            std::rethrow_exception(report_failure);
        if (write_failure)
            std::rethrow_exception(write_failure);
        main_log.finish();
        for (auto& log : logs)
            log->finish();
    }
    for (const logged_search_result& c : counts) {
        r.steps += c.steps;
        r.branches += c.branches;
    }
    for (size_t k = 0; k < shared.tasks.size(); k++)
        if (!shared.done[k]) {
            r.complete = false;
            r.open_bound = std::max(r.open_bound, shared.tasks[k].bound);
        }
    r.size = static_cast<unsigned>(shared.best_pairs.size() / 2);
    r.pairs = shared.best_pairs;
    // The whole proof: the model, the best mapping, this thread's lines with
    // the parts in place, and the conclusion. A stopped search proves no
    // optimum, so its parts are not copied (gigabytes, long after the stop):
    // its proof is the best mapping alone. The copy of a complete one ends
    // at the stop too, and then no proof is left.
    if (parts && r.complete) {
        // Every part has closed: the top holds the rest.
        const unit_plan top = shared.tree->top(main_path, r.size);
        if (!write_unit(top, *parts, path, r.pairs.data(), r.size, model, order0, order1, stop)) {
            std::remove(path.c_str());
            remove_parts(parts->prefix);
            r.proof_written = false;
            return r;
        }
        if (fputs(top.listed.c_str(), list.get()) < 0 || fclose(list.release()) != 0)
            throw input_error(parts_list_path(parts->prefix)
                              + ": cannot write the list of the proof's parts: " + strerror(errno) + ".");
        return r;
    }
    if (parts) // a stopped search: what its parts prove is no optimum
        remove_parts(parts->prefix);
    proof_log out(path, model, order0, order1);
    out.solution(reinterpret_cast<const unsigned(*)[2]>(r.pairs.data()), r.size);
    if (r.complete) {
        // A part may hold parts of its own, handed over by its worker.
        std::function<void(size_t)> part = [&](size_t k) {
            if (shared.done[k])
                out.splice(part_path(shared.spans[k].worker), shared.spans[k].from, shared.spans[k].to, part, stop);
        };
        out.splice(main_path, 0, std::numeric_limits<long long>::max(), part, stop);
        if (stop.requested()) {
            out.finish();
            std::remove(path.c_str());
            r.proof_written = false;
            return r;
        }
        out.conclude();
    }
    out.finish();
    return r;
}

} // namespace

logged_search_result logged_search_parallel(const search::host_inputs& in, const search::group_list& root,
                                            const std::vector<unsigned>& start, unsigned threads,
                                            const std::string& path, const model_ids& model,
                                            const std::vector<int>& order0, const std::vector<int>& order1,
                                            const util::stop_condition& stop, const progress_report& report,
                                            const parts_request* parts)
{
    return in.wide
               ? search_in_parts<uint16_t>(in, root, start, threads, path, model, order0, order1, stop, report, parts)
               : search_in_parts<uchar>(in, root, start, threads, path, model, order0, order1, stop, report, parts);
}

logged_search_result logged_search(const search::host_inputs& in, const search::group_list& root, unsigned best,
                                   proof_log& log, const util::stop_condition& stop, const progress_report& report)
{
    if (root.empty()) {
        log.conclude();
        logged_search_result r;
        r.complete = true;
        r.size = best;
        return r;
    }
    if (in.wide) {
        logged<uint16_t> s(in, log, nullptr, 0, 0, &report);
        return s.run(root.at(0), best, stop);
    }
    logged<uchar> s(in, log, nullptr, 0, 0, &report);
    return s.run(root.at(0), best, stop);
}

} // namespace mcis::proof
