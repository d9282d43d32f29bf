#include "proof/proof_log.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace mcis::proof {

proof_log::proof_log(const std::string& path, const model_ids& model, std::vector<int> order0, std::vector<int> order1)
    : path_(path), model_(model), order0_(std::move(order0)), order1_(std::move(order1)), buffer_(1 << 20)
{
    out_ = fopen(path.c_str(), "w");
    if (!out_)
        throw input_error(path + ": cannot write the proof: " + strerror(errno) + ".");
    setvbuf(out_, buffer_.data(), _IOFBF, buffer_.size());
    names_.resize(static_cast<size_t>(model.n0) * model.n1);
    for (int v = 0; v < model.n0; v++)
        for (int w = 0; w < model.n1; w++)
            if (model.is_variable(v, w))
                names_[static_cast<size_t>(v) * model.n1 + w] = variable_name(v, w);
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
    fwrite(line.data(), 1, line.size(), out_);
    return next_id_++;
}

void proof_log::solution(const unsigned (*pairs)[2], unsigned size)
{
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

void proof_log::clause(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone)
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
    // needs them no more than the parent's clauses do).
    for (const unmatched& u : gone)
        for (unsigned p : u.partners) {
            const unsigned v = u.right ? p : u.vertex, w = u.right ? u.vertex : p;
            bool open = true;
            for (unsigned i = u.level; i < level && open; i++)
                open = model_.agree(order0_[v], order1_[w], order0_[mapping[i][0]], order1_[mapping[i][1]]);
            if (!open)
                continue;
            line_ += "1 ";
            line_ += name(v, w);
            line_ += ' ';
        }
    line_ += ">= 1 ;\n";
}

void proof_log::cut_by_bound(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone,
                             const std::vector<long long>& sides)
{
    char digits[24];
    auto number = [&](long long id) {
        const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
        line_.append(digits, end);
    };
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
    fprintf(out_, "del id %lld\n", summed);
}

void proof_log::refuted(const unsigned (*mapping)[2], unsigned level, const std::vector<unmatched>& gone)
{
    line_ = "rup ";
    clause(mapping, level, gone);
    add_line(line_);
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
