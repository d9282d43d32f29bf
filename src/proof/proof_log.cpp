#include "proof/proof_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstring>

namespace mcis::proof {

proof_log::proof_log(deferred d, const std::string& path, const model_ids& model, std::vector<int> order0,
                     std::vector<int> order1)
    : path_(path), shown_(d.shown), model_(model), order0_(std::move(order0)), order1_(std::move(order1)),
      buffer_(1 << 20), deferred_(true)
{
    open();
    objective_ = model.constraints + 1;
}

proof_log::proof_log(const std::string& path, const model_ids& model, std::vector<int> order0, std::vector<int> order1)
    : path_(path), shown_(path), model_(model), order0_(std::move(order0)), order1_(std::move(order1)), buffer_(1 << 20)
{
    open();
    fprintf(out_, "pseudo-Boolean proof version 1.1\n");
    fprintf(out_, "f %lld\n", model_.constraints);
    next_id_ = model_.constraints + 1;
}

proof_log::proof_log(checked_alone c, const std::string& path, const model_ids& model, std::vector<int> order0,
                     std::vector<int> order1)
    : path_(path), shown_(path), model_(model), order0_(std::move(order0)), order1_(std::move(order1)), buffer_(1 << 20)
{
    open();
    fprintf(out_, "pseudo-Boolean proof version 1.1\n");
    fprintf(out_, "f %lld\n", model_.constraints + c.axioms);
    next_id_ = model_.constraints + c.axioms + 1;
    objective_ = c.objective;
}

void proof_log::open()
{
    out_ = fopen(path_.c_str(), "w");
    if (!out_)
        throw input_error(shown_ + ": cannot write the proof: " + strerror(errno) + ".");
    setvbuf(out_, buffer_.data(), _IOFBF, buffer_.size());
    if (!names_.empty())
        return;
    names_.resize(static_cast<size_t>(model_.n0) * model_.n1);
    for (int v = 0; v < model_.n0; v++)
        for (int w = 0; w < model_.n1; w++)
            if (model_.is_variable(v, w))
                names_[static_cast<size_t>(v) * model_.n1 + w] = variable_name(v, w);
}

proof_log::~proof_log()
{
    for (auto& [path, in] : sources_)
        if (in)
            fclose(in);
    if (out_)
        fclose(out_);
}

long long proof_log::add_line(const std::string& line)
{
    fwrite(line.data(), 1, line.size(), out_);
    return next_id_++;
}

void proof_log::at_level(unsigned level)
{
    if (level_ == static_cast<long long>(level))
        return;
    fprintf(out_, "# %u\n", level);
    level_ = level;
    deepest_level_ = std::max(deepest_level_, level_);
}

void proof_log::solution(const unsigned (*pairs)[2], unsigned size)
{
    // Spliced parts name the objective by the id it has right after the
    // model; here axioms may come between.
    if (objective_ == 0 && next_id_ != model_.constraints + 1)
        objective_alias_ = "pol " + std::to_string(model_.constraints + 1) + " ";
    // The objective's constraint stays for the rest of the proof. Before the
    // first level is set the checker marks nothing, so the model's first
    // solution needs no level.
    if (level_ != unknown_level)
        at_level(0);
    std::vector<char> chosen(static_cast<size_t>(model_.n0) * model_.n1, 0);
    for (unsigned i = 0; i < size; i++)
        chosen[static_cast<size_t>(order0_[pairs[i][0]]) * model_.n1 + order1_[pairs[i][1]]] = 1;
    line_ = "o";
    for (int v = 0; v < model_.n0; v++)
        for (int w = 0; w < model_.n1; w++)
            if (model_.is_variable(v, w)) {
                line_ += chosen[static_cast<size_t>(v) * model_.n1 + w] ? " " : " ~";
                line_ += names_[static_cast<size_t>(v) * model_.n1 + w];
            }
    line_ += '\n';
    objective_ = add_line(line_);
}

void proof_log::clause(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone)
{
    for (unsigned i = 0; i < level; i++) {
        line_ += "1 ~";
        line_ += name(mapping[i][0], mapping[i][1]);
        line_ += ' ';
    }
    // A vertex left unmatched contributes the pairs it could still take: the
    // partners its class offered, less those that the pairs mapped since
    // rule out (they are 0 once the mapping's pairs are set, by the induced
    // condition or a partner's "at most one", so reverse unit propagation
    // needs them no more than the parent's clauses do). Each pair filters
    // the list of the pair before it once, not at every clause below it.
    for (unmatched& u : gone) {
        while (u.level + u.ends.size() <= level) { // the next list: the last one, filtered by the pair after it
            const size_t lists = u.ends.size();
            const unsigned i = u.level + static_cast<unsigned>(lists) - 1;
            for (size_t k = u.list_start(lists - 1); k < u.ends[lists - 1]; k++) {
                const unsigned p = u.open[k];
                const unsigned v = u.right ? p : u.vertex, w = u.right ? u.vertex : p;
                if (model_.agree(order0_[v], order1_[w], order0_[mapping[i][0]], order1_[mapping[i][1]]))
                    u.open.push_back(p);
            }
            u.ends.push_back(static_cast<unsigned>(u.open.size()));
        }
        const size_t k = level - u.level; // the list of this node's mapping
        for (size_t j = u.list_start(k); j < u.ends[k]; j++) {
            const unsigned v = u.right ? u.open[j] : u.vertex, w = u.right ? u.vertex : u.open[j];
            line_ += "1 ";
            line_ += name(v, w);
            line_ += ' ';
        }
    }
    line_ += ">= 1 ;\n";
}

void proof_log::cut_by_bound(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone,
                             const std::vector<long long>& sides)
{
    char digits[24];
    auto number = [&](long long id) {
        const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
        line_.append(digits, end);
    };
    at_level(level);
    line_ = "pol ";
    number(objective_);
    auto add = [&](long long id) {
        if (id > 0) {
            line_ += ' ';
            number(id);
            line_ += " +";
        }
    };
    for (unsigned i = 0; i < level; i++)
        add(row(mapping[i][0]));
    for (long long id : sides)
        add(id);
    line_ += '\n';
    const long long summed = add_line(line_);
    line_ = "rup ";
    clause(mapping, level, gone);
    add_line(line_);
    if (deferred_)
        fputs("del id ^\n", out_);
    else
        fprintf(out_, "del id %lld\n", summed);
}

void proof_log::refuted(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched>& gone)
{
    // The level below must be known to the checker before it is wiped.
    if (deepest_level_ < static_cast<long long>(level) + 1)
        at_level(level + 1);
    at_level(level);
    line_ = "rup ";
    clause(mapping, level, gone);
    add_line(line_);
    fprintf(out_, "w %u\n", level + 1);
}

void proof_log::conclude()
{
    const long long empty = add_line("rup >= 1 ;\n");
    if (deferred_)
        fputs("c ^\n", out_);
    else
        fprintf(out_, "c %lld\n", empty);
}

void proof_log::mark_part(size_t k)
{
    fprintf(out_, "* part %zu\n", k);
    level_ = unknown_level; // the part sets levels of its own
}

std::string proof_log::node_clause(const unsigned (*mapping)[2], unsigned level, std::vector<unmatched> gone)
{
    std::string kept;
    kept.swap(line_);
    clause(mapping, level, gone);
    std::string literals = line_.substr(0, line_.size() - std::string(">= 1 ;\n").size());
    line_.swap(kept);
    return literals;
}

void proof_log::part_clause(unsigned level, long long implied, long long weight)
{
    fprintf(out_, "# %u\n", level);
    fprintf(out_, "pol %lld %lld + %lld d\n", implied, objective_, weight);
    next_id_++;
    level_ = unknown_level; // the lines after it set their own
}

void proof_log::splice(const std::string& path, long long from, long long to, const std::function<void(size_t)>& part,
                       const util::stop_condition& stop)
{
    // The parts come from a few files, each opened once; a part may splice
    // parts of its own, so each read seeks to where it left off.
    FILE*& in = sources_[path];
    if (!in && !(in = fopen(path.c_str(), "r")))
        throw input_error(path + ": cannot read a part of the proof: " + strerror(errno) + ".");
    // Read in blocks; the plain lines between two that change go out in one
    // write, and only each line's first bytes are looked at.
    long long left = to - from, at = from;
    std::vector<char> block(static_cast<size_t>(std::min<long long>(left, 1 << 22)));
    std::string carry; // a line cut by the block's end
    while (left > 0) {
        if (stop.requested())
            return;
        if (fseek(in, at, SEEK_SET) != 0)
            throw input_error(path + ": cannot read a part of the proof: " + strerror(errno) + ".");
        const size_t got = fread(block.data(), 1, static_cast<size_t>(std::min<long long>(left, block.size())), in);
        if (got == 0)
            break;
        left -= static_cast<long long>(got);
        at += static_cast<long long>(got);
        const char* p = block.data();
        const char* end = p + got;
        if (!carry.empty()) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) {
                carry.append(p, end);
                continue;
            }
            carry.append(p, nl + 1);
            p = nl + 1;
            splice_line(carry.data(), carry.size(), part);
            carry.clear();
        }
        const char* plain = p; // the start of the plain lines not written yet
        while (p < end) {
            const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) { // the rest of the block starts a line that the next block ends
                carry.assign(p, end);
                break;
            }
            const bool renamed = p[0] == 'p' && !objective_alias_.empty(); // its objective's id, maybe
            if (!renamed && (p[0] == 'p' || p[0] == 'r')) {                // pol, rup: a constraint
                next_id_++;
            } else if (renamed || p[0] == 'd' || p[0] == 'c' || p[0] == '*') {
                fwrite(plain, 1, static_cast<size_t>(p - plain), out_);
                splice_line(p, static_cast<size_t>(nl + 1 - p), part);
                plain = nl + 1;
            }
            p = nl + 1;
        }
        fwrite(plain, 1, static_cast<size_t>(p - plain), out_);
    }
    if (!carry.empty())
        splice_line(carry.data(), carry.size(), part);
    if (to == std::numeric_limits<long long>::max()) { // a whole file is read once
        fclose(in);
        sources_.erase(path);
    }
}

// A line of a deferred part that is not a plain constraint: a relative
// deletion or conclusion, a part's mark, or one to copy as it is.
void proof_log::splice_line(const char* line, size_t length, const std::function<void(size_t)>& part)
{
    if (strncmp(line, "del id ^", 8) == 0) {
        fprintf(out_, "del id %lld\n", next_id_ - 2); // the sum before the last line's clause
    } else if (strncmp(line, "c ^", 3) == 0) {
        fprintf(out_, "c %lld\n", next_id_ - 1);
    } else if (strncmp(line, "* part ", 7) == 0) {
        part(strtoull(line + 7, nullptr, 10));
    } else if (!objective_alias_.empty() && length > objective_alias_.size()
               && memcmp(line, objective_alias_.data(), objective_alias_.size()) == 0) {
        // A bound's sum names the objective as a part does: by the id it has after the model.
        fprintf(out_, "pol %lld ", objective_);
        fwrite(line + objective_alias_.size(), 1, length - objective_alias_.size(), out_);
        next_id_++;
    } else {
        fwrite(line, 1, length, out_);
        if (strncmp(line, "pol ", 4) == 0 || strncmp(line, "rup ", 4) == 0)
            next_id_++;
    }
}

void proof_log::open_part_file(const std::string& path)
{
    if (out_) // the worker's own file, which a log of one file a part leaves empty
        fclose(out_);
    path_ = path;
    open();
    start_part();
}

long long proof_log::close_part_file()
{
    const long long bytes = ftell(out_);
    const bool failed = fflush(out_) != 0 || ferror(out_);
    fclose(out_);
    out_ = nullptr;
    lost_ = lost_ || failed;
    return failed ? -1 : bytes;
}

void proof_log::finish()
{
    if (!out_) { // a log of one file a part, each closed already
        if (lost_)
            throw input_error(shown_ + ": cannot write the proof.");
        return;
    }
    const bool failed = fflush(out_) != 0 || ferror(out_);
    const int error = errno;
    fclose(out_);
    out_ = nullptr;
    if (failed)
        throw input_error(shown_ + ": cannot write the proof: " + strerror(error) + ".");
}

} // namespace mcis::proof
