#include "proof/proof_log.h"

#include <cerrno>
#include <cstring>

namespace mcis::proof {

proof_log::proof_log(const std::string& path, const model_ids& model, std::vector<int> order0, std::vector<int> order1)
    : path_(path), model_(model), order0_(std::move(order0)), order1_(std::move(order1)), buffer_(1 << 20)
{
    out_ = fopen(path.c_str(), "w");
    if (!out_)
        throw input_error(path + ": cannot write the proof: " + strerror(errno) + ".");
    setvbuf(out_, buffer_.data(), _IOFBF, buffer_.size());
    fprintf(out_, "pseudo-Boolean proof version 1.1\n");
    fprintf(out_, "f %lld\n", model.constraints);
    next_id_ = model.constraints + 1;
}

proof_log::~proof_log()
{
    if (out_)
        fclose(out_);
}

long long proof_log::add_line(const std::string& line)
{
    fputs(line.c_str(), out_);
    return next_id_++;
}

void proof_log::solution(const unsigned (*pairs)[2], unsigned size)
{
    std::vector<char> chosen(static_cast<size_t>(model_.n0) * model_.n1, 0);
    for (unsigned i = 0; i < size; i++)
        chosen[static_cast<size_t>(order0_[pairs[i][0]]) * model_.n1 + order1_[pairs[i][1]]] = 1;
    std::string line = "o";
    for (int v = 0; v < model_.n0; v++)
        for (int w = 0; w < model_.n1; w++)
            if (model_.is_variable(v, w))
                line += (chosen[static_cast<size_t>(v) * model_.n1 + w] ? " " : " ~") + variable_name(v, w);
    objective_ = add_line(line + "\n");
}

std::string proof_log::clause(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone) const
{
    std::string c;
    for (unsigned i = 0; i < level; i++)
        c += "1 ~" + variable_name(order0_[mapping[i][0]], order1_[mapping[i][1]]) + " ";
    // A vertex left unmatched contributes the pairs it could still take:
    // the others are 0 already once the mapping's pairs are set (by the
    // induced condition, or a partner's "at most one"), so reverse unit
    // propagation needs them no more than the parent's clauses do.
    auto open = [&](int v, int w) {
        if (!model_.is_variable(v, w))
            return false;
        for (unsigned i = 0; i < level; i++) {
            const int m0 = order0_[mapping[i][0]], m1 = order1_[mapping[i][1]];
            if (!model_.agree(v, w, m0, m1))
                return false;
        }
        return true;
    };
    for (const unmatched& u : gone) {
        if (u.right) {
            const int w = order1_[u.vertex];
            for (int v = 0; v < model_.n0; v++)
                if (open(v, w))
                    c += "1 " + variable_name(v, w) + " ";
        } else {
            const int v = order0_[u.vertex];
            for (int w = 0; w < model_.n1; w++)
                if (open(v, w))
                    c += "1 " + variable_name(v, w) + " ";
        }
    }
    return c + ">= 1 ;\n";
}

void proof_log::cut_by_bound(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone,
                             const std::vector<node_class>& classes)
{
    std::string sum = "pol " + std::to_string(objective_);
    auto add = [&](long long id) {
        if (id > 0)
            sum += " " + std::to_string(id) + " +";
    };
    for (unsigned i = 0; i < level; i++)
        add(model_.row[order0_[mapping[i][0]]]);
    for (const node_class& k : classes) {
        if (k.left.size() <= k.right.size())
            for (unsigned v : k.left)
                add(model_.row[order0_[v]]);
        else
            for (unsigned w : k.right)
                add(model_.column[order1_[w]]);
    }
    const long long summed = add_line(sum + "\n");
    add_line("rup " + clause(mapping, level, gone));
    fprintf(out_, "del id %lld\n", summed);
}

void proof_log::refuted(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone)
{
    add_line("rup " + clause(mapping, level, gone));
}

void proof_log::conclude()
{
    const long long empty = add_line("rup >= 1 ;\n");
    fprintf(out_, "c %lld\n", empty);
}

void proof_log::finish()
{
    const bool failed = fflush(out_) != 0 || ferror(out_);
    const int error = errno;
    fclose(out_);
    out_ = nullptr;
    if (failed)
        throw input_error(path_ + ": cannot write the proof: " + strerror(error) + ".");
}

} // namespace mcis::proof
