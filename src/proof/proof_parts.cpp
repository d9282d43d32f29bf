/*
 * Turns a tree of finished search parts into proof files and bounds the disk they take. The search
 * registers a part with add, reports its end with finished, and gets back plans for the files that
 * have become writable; top gives the last one. A plan carries paths, levels and indices, not
 * proof text: write_unit follows it, copying the lines of kept parts and deriving the clauses of
 * parts proved alone. The tree relies on its caller's lock, while written_parts has its own mutex
 * and learns of removals by polling the disk.
 */
#include "proof/proof_parts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "proof/proof_log.h"

namespace mcis::proof {

std::string part_proof_path(const std::string& prefix, size_t k)
{
    return prefix + ".part-" + std::to_string(k) + ".pbp";
}

std::string parts_list_path(const std::string& prefix)
{
    return prefix + ".parts";
}

void remove_parts(const std::string& prefix)
{
    std::remove(parts_list_path(prefix).c_str());
    namespace fs = std::filesystem;
    const fs::path p(prefix);
    const std::string stem = p.filename().string() + ".part-";
    std::error_code ec;
    // A directory that cannot be opened sets ec and ends the loop before its first pass. The
    // increment resets ec, so a failed removal does not cut the scan short.
    for (fs::directory_iterator it(p.has_parent_path() ? p.parent_path() : fs::path("."), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Digits must run from the stem to the final ".pbp", and the size test demands at least
        // one: for the prefix out/p, p.part-12.pbp goes, while p.part-.pbp and p.part-1a.pbp stay.
        if (name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0
            && name.compare(name.size() - 4, 4, ".pbp") == 0
            && name.find_first_not_of("0123456789", stem.size()) == name.size() - 4)
            fs::remove(it->path(), ec);
    }
}

// The parent must have been added before, since its node is reached by index. It counts the child
// as open from here on, so a parent whose own search ends first cannot close over it.
void part_tree::add(size_t k, const part_place& place)
{
    if (nodes_.size() <= k)
        nodes_.resize(k + 1);
    nodes_[k].place = place;
    if (place.parent == no_part) {
        top_children_.push_back(k);
    } else {
        nodes_[static_cast<size_t>(place.parent)].children.push_back(k);
        nodes_[static_cast<size_t>(place.parent)].open_below++;
    }
}

std::vector<unit_plan> part_tree::finished(size_t k, const std::string& lines, long long bytes, bool complete,
                                           unsigned best)
{
    std::vector<unit_plan> out;
    node& n = nodes_[k];
    n.lines = lines;
    // With done left false and the parent's count never lowered, no part above this one closes
    // either.
    if (!complete)
        return out; // never closes: the proof is incomplete
    n.done = true;
    // Settled before the part can close, because the holder's plan reads it to choose between
    // copying the lines and using an axiom.
    n.alone = static_cast<unsigned long long>(bytes) >= request_.least_bytes;
    if (n.open_below == 0)
        close(k, best, out);
    return out;
}

// Climbs from part k for as long as closing one part completes the next above. If part 0 finished
// while its child 1 was open, the end of 1 closes 1 and then 0, so out lists a part before its
// holder, and both take the same best.
void part_tree::close(size_t k, unsigned best, std::vector<unit_plan>& out)
{
    for (;;) {
        node& n = nodes_[k];
        n.closed = true;
        if (n.alone)
            out.push_back(plan(static_cast<long>(k), n.lines, n.children, best));
        if (n.place.parent == no_part)
            return;
        node& up = nodes_[static_cast<size_t>(n.place.parent)];
        // The count drops even while the holder is still being searched; its own call to finished
        // then finds zero and closes it.
        if (--up.open_below > 0 || !up.done)
            return;
        k = static_cast<size_t>(n.place.parent);
    }
}

unit_plan part_tree::top(const std::string& lines, unsigned best) const
{
    unit_plan p = plan(no_part, lines, top_children_, best);
    p.listed += "best " + std::to_string(best) + "\n";
    return p;
}

unit_plan part_tree::plan(long unit, const std::string& lines, const std::vector<size_t>& children, unsigned best) const
{
    unit_plan p;
    p.unit = unit;
    p.lines = lines;
    p.best = best;
    p.lines_used.push_back(lines);
    auto parent_name = [&](size_t k) {
        const long up = nodes_[k].place.parent;
        return up == no_part ? std::string("top") : std::to_string(up);
    };
    if (unit != no_part)
        p.clause = nodes_[static_cast<size_t>(unit)].place.clause;
    // The parts kept here, through any depth of kept parts, and those proved
    // alone just below them.
    std::vector<size_t> stack(children.rbegin(), children.rend());
    // Children were pushed in reverse, so they pop in the order they were handed over, each kept
    // part followed by what lies below it.
    while (!stack.empty()) {
        const size_t k = stack.back();
        stack.pop_back();
        const node& n = nodes_[k];
        unit_plan::mark& m = p.marks[k];
        m.level = n.place.level;
        // The walk stops here: parts below one proved alone belong to that part's file. Its mark
        // keeps only the level, and gets its index below.
        if (n.alone)
            continue;
        m.lines = n.lines;
        p.lines_used.push_back(n.lines);
        p.listed += "kept " + std::to_string(k) + " in " + parent_name(k) + "\n";
        stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
    }
    // The map is ordered by part number, which fixes the order of the W axioms. With parts 2, 5
    // and 9 marked and 5 kept, 2 gets index 0 and 9 gets 1.
    long long held = 0;
    for (auto& [k, m] : p.marks)
        if (nodes_[k].alone)
            m.held = held++;
    // The part's own line comes after those of the parts kept in it: a check
    // that reads the list as it grows knows all it holds once it reads it.
    if (unit != no_part)
        p.listed += "part " + std::to_string(unit) + " in " + parent_name(static_cast<size_t>(unit)) + " best "
                    + std::to_string(best) + " " + p.clause + "\n";
    return p;
}

void written_parts::add(const std::string& path)
{
    std::error_code ec;
    const unsigned long long size = std::filesystem::file_size(path, ec);
    std::lock_guard<std::mutex> guard(lock_);
    // The size is remembered because a removed file can no longer be measured. One already gone
    // counts as 0, and the same 0 is subtracted later.
    files_.emplace_back(path, ec ? 0 : size);
    bytes_ += ec ? 0 : size;
}

void written_parts::lines_begun(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.insert(path);
}

void written_parts::lines_removed(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.erase(path);
}

// Polls every 20 ms, holding the lock only while it counts, so other threads can add files during
// the sleep. Each removal noticed restarts the patience clock.
bool written_parts::wait_for_room(const std::function<bool()>& ended, double patience)
{
    if (limit_ == 0)
        return true;
    util::instant removed = util::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            const size_t before = files_.size();
            for (size_t i = 0; i < files_.size();) {
                if (std::filesystem::exists(files_[i].first)) {
                    i++;
                    continue;
                }
                bytes_ -= files_[i].second;
                files_[i] = files_.back();
                files_.pop_back();
            }
            if (files_.size() < before)
                removed = util::now();
            // With no proof left to remove, waiting could free nothing, so the caller goes on even
            // above the limit.
            if (files_.empty())
                return true;
            // Measured afresh on each pass, since these files are still growing.
            unsigned long long lines = 0;
            for (const std::string& path : lines_) {
                std::error_code ec;
                const unsigned long long size = std::filesystem::file_size(path, ec);
                lines += ec ? 0 : size;
            }
            if (bytes_ + lines <= limit_)
                return true;
        }
        if (ended())
            return false;
        if (util::seconds_since(removed) > patience)
            throw input_error("the proof's parts fill the disk bound of --proof-disk, and no check removed one for "
                              + std::to_string(static_cast<int>(patience))
                              + " s (run python3 -m mcis.certificates --follow --remove beside the run)");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Counts word starts, so repeated or trailing spaces do no harm: "1 ~x0_1 1 x2_3 " has four words,
// hence two literals.
size_t literal_count(const std::string& clause)
{
    size_t words = 0;
    for (size_t i = 0; i < clause.size(); i++)
        words += clause[i] != ' ' && (i == 0 || clause[i - 1] == ' ');
    return words / 2; // "1 ~x0_1": a coefficient and a literal
}

} // namespace

bool write_unit(const unit_plan& plan, const parts_request& request, const std::string& top_path, const unsigned* best,
                unsigned size, const model_ids& model, const std::vector<int>& order0, const std::vector<int>& order1,
                const util::stop_condition& stop)
{
    long long held = 0;
    for (const auto& [k, m] : plan.marks)
        held += m.held >= 0;
    long long weight = 0;
    for (char c : model.compatible)
        weight += c != 0;
    const bool top = plan.unit == no_part;
    // Each literal of the clause is one unit axiom, so this count shifts the ids of all that
    // follow.
    const long long units = top ? 0 : static_cast<long long>(literal_count(plan.clause));
    // The axioms after the model: a part's goal and units, then the Ws.
    const long long first_w = model.constraints + 1 + (top ? 0 : 1 + units);
    const std::string path = top ? top_path : part_proof_path(request.prefix, static_cast<size_t>(plan.unit));
    proof_log out(proof_log::checked_alone{first_w - model.constraints - 1 + held, top ? 0 : model.constraints + 1},
                  path, model, order0, order1);
    if (top)
        out.solution(reinterpret_cast<const unsigned(*)[2]>(best), size);
    // Captures itself by reference because a kept part's lines may contain marks of further parts,
    // which splice hands back to it.
    std::function<void(size_t)> part = [&](size_t k) {
        const auto it = plan.marks.find(k);
        if (it == plan.marks.end())
            throw input_error(path + ": the proof's parts do not fit together (part " + std::to_string(k)
                              + " is marked where it was not handed over).");
        const unit_plan::mark& m = it->second;
        if (m.held >= 0)
            out.part_clause(m.level, first_w + m.held, weight);
        else
            out.splice(m.lines, 0, std::numeric_limits<long long>::max(), part, stop);
    };
    out.splice(plan.lines, 0, std::numeric_limits<long long>::max(), part, stop);
    // A stopped splice returns early without an error, so this test must come before the
    // conclusion, which would otherwise follow truncated lines.
    if (stop.requested())
        return false;
    out.conclude();
    out.finish();
    return true;
}

} // namespace mcis::proof
