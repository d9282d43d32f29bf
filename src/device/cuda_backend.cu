// CUDA backend: the device symbols, the kernel d_mcs and the runtime calls.
// The kernel body is the one the CPU backend runs too.
//
// Run-wide words: the pruning size and the publishing lock live in device
// memory; the best record and the cancel word live in mapped host memory, so
// that the host reads improvements and raises the cancel word while a kernel
// runs. At its step budget a thread writes the runs of its stack into the
// output arena and ends, so no launch waits on one long group; the scheduler
// queues those groups for the next launch.
//
// Plain pairs of up to 128 vertices hold their classes as masks of one or
// two words, with the adjacency rows in global memory. Other graphs of up to
// 64 vertices keep their matrices in constant memory, and when the deepest
// stack fits MAX_DOMAINS records every thread's state in local memory.
// Otherwise each thread's stack (sized for the deepest search) and arrays
// live in a pool whose size caps the groups of a launch; graphs beyond 64
// vertices read their matrices from global memory.
#include <cuda_runtime.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "device/backend.h"
#include "mcis/mcis.h"
#include "device/device_error.h"

#define SMALL_GRAPH 64

__constant__ uchar d_adjmat0[SMALL_GRAPH * SMALL_GRAPH];
__constant__ uchar d_adjmat1[SMALL_GRAPH * SMALL_GRAPH];

// Where threads write the groups they hand back. A reservation takes room
// only when all of it fits; once one has failed, `full` stays set for the
// launch, so that threads search on instead of retrying at every budget.
struct output_arena {
    uchar* bytes;
    unsigned byte_capacity;
    unsigned* offsets;
    unsigned offset_capacity;
    unsigned* counters; // [0] groups reserved, [1] bytes reserved, [2] full
};

struct kernel_args {
    const uchar* groups;
    const size_t* offsets;
    unsigned n_groups;
    run_view run;
    output_arena out;
    relation_matrices graphs; // global copies of the matrices (larger graphs)
    uchar* pool;              // per-thread state of larger graphs
    size_t pool_stride;
    unsigned stack_capacity;
    unsigned long long* node_count;
    unsigned long long* branch_count;
};

// The device side of a hand-back.
struct arena_sink {
    static constexpr bool growable_stack = false;
    static constexpr bool counts_live = false;

    const output_arena* out;
    unsigned next;

    __device__ uchar* reserve(unsigned groups, unsigned bytes)
    {
        unsigned* counters = out->counters;
        if (*static_cast<volatile unsigned*>(&counters[2]))
            return nullptr;
        // Both counters move together under one 64-bit compare-and-swap, and
        // only when the reservation fits: a failed one takes nothing, so
        // committed groups never overlap and the counters never wrap.
        unsigned long long* both = reinterpret_cast<unsigned long long*>(counters);
        unsigned long long seen = *static_cast<volatile unsigned long long*>(both);
        for (;;) {
            const unsigned first = static_cast<unsigned>(seen), at = static_cast<unsigned>(seen >> 32);
            if (first + groups > out->offset_capacity || at + bytes > out->byte_capacity) {
                atomicExch(&counters[2], 1u);
                return nullptr;
            }
            const unsigned long long want = (static_cast<unsigned long long>(at + bytes) << 32) | (first + groups);
            const unsigned long long was = atomicCAS(both, seen, want);
            if (was == seen) {
                next = first;
                return out->bytes + at;
            }
            seen = was;
        }
    }
    __device__ void wrote(const uchar* at, unsigned) { out->offsets[next++] = static_cast<unsigned>(at - out->bytes); }
    __device__ void commit() {}
    __device__ void improved() {}
};

template <class State>
__device__ void search_one(State* s, const kernel_args& a, const relation_matrices& g, unsigned t)
{
    load_group(s, a.groups + a.offsets[t], g);
    arena_sink sink{&a.out, 0};
    const search_counts counts = search_group(s, a.run, g, t, sink);
    atomicAdd(a.node_count, counts.steps);
    atomicAdd(a.branch_count, counts.branches);
}

// Byte ids, at most 64 vertices and a shallow search: constant matrices, local state.
__global__ void d_mcs(kernel_args a)
{
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t >= a.n_groups)
        return;
    const relation_matrices g{d_adjmat0, d_adjmat1, a.graphs.n0, a.graphs.n1, a.graphs.multiway};
    bidomain<uchar> local_stack[MAX_DOMAINS];
    uchar current[SMALL_GRAPH + 1][2], left[SMALL_GRAPH + 1], right[SMALL_GRAPH + 1];
    range_state<uchar> s;
    s.capacity = MAX_DOMAINS;
    s.domains = local_stack;
    s.current = current;
    s.left_vtx = left;
    s.right_vtx = right;
    search_one(&s, a, g, t);
}

// Thread t's state in the pool, and the vertex count of the smaller graph
// that sizes it.
__device__ uchar* pool_slot(const kernel_args& a, unsigned t)
{
    return a.pool + static_cast<size_t>(t) * a.pool_stride;
}

__device__ unsigned smaller_order(const kernel_args& a)
{
    return a.graphs.n0 < a.graphs.n1 ? a.graphs.n0 : a.graphs.n1;
}

// Places a state's stack at the start of thread t's slot in the pool;
// returns where the slot's rest begins.
template <class State>
__device__ uchar* place_stack(State& s, const kernel_args& a, unsigned t)
{
    uchar* base = pool_slot(a, t);
    s.capacity = a.stack_capacity;
    s.domains = reinterpret_cast<decltype(s.domains)>(base);
    return base + static_cast<size_t>(a.stack_capacity) * sizeof(*s.domains);
}

// Deeper searches: state in the pool; matrices in constant memory up to 64
// vertices, global beyond.
template <class Id, bool constant_matrices>
__global__ void d_mcs_pooled(kernel_args a)
{
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t >= a.n_groups)
        return;
    const unsigned m = smaller_order(a);
    range_state<Id> s;
    Id* ids = reinterpret_cast<Id*>(place_stack(s, a, t));
    s.current = reinterpret_cast<Id(*)[2]>(ids);
    s.left_vtx = ids + 2 * (m + 1);
    s.right_vtx = s.left_vtx + a.graphs.n0 + 1;
    if (constant_matrices) {
        const relation_matrices g{d_adjmat0, d_adjmat1, a.graphs.n0, a.graphs.n1, a.graphs.multiway};
        search_one(&s, a, g, t);
    } else {
        search_one(&s, a, a.graphs, t);
    }
}

// Plain pairs of byte ids with classes as masks of W words: the stack, the
// runs' starts and bounds by level and the mapping in the pool, the rows in
// global memory.
template <unsigned W>
__global__ void d_mcs_masks(kernel_args a)
{
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t >= a.n_groups)
        return;
    const unsigned m = smaller_order(a);
    mask_state<W> s;
    unsigned* levels = reinterpret_cast<unsigned*>(place_stack(s, a, t));
    s.run_start = levels;
    s.run_sum = levels + m + 2;
    s.current = reinterpret_cast<uchar(*)[2]>(levels + 2 * (m + 2));
    search_one(&s, a, a.graphs, t);
}

namespace mcis::device_layer {

int cuda_usable_devices(std::string* why)
{
    int count = 0;
    const cudaError_t status = cudaGetDeviceCount(&count);
    if (status != cudaSuccess) {
        if (why)
            *why = std::string("the CUDA runtime says: ") + cudaGetErrorString(status);
        (void)cudaGetLastError();
        return 0;
    }
    if (count == 0 && why)
        *why = "the CUDA runtime sees no device";
    return count;
}

bool cuda_in_build()
{
    return true;
}

namespace {

// A runtime call that must succeed; a failure throws device_error naming the
// call as written here, with this file and line.
#define CHECKED(call) CHECKED_STATUS((call), #call)
#define CHECKED_STATUS(status, text)                                                                                   \
    do {                                                                                                               \
        cudaError_t st_ = (status);                                                                                    \
        check_cuda_status(__FILE__, __LINE__, text, st_, cudaGetErrorString(st_));                                     \
    } while (0)

constexpr unsigned threads_per_block = 256;
constexpr size_t launch_groups = 32768;
constexpr unsigned default_budget = 1u << 14;
constexpr unsigned out_groups = 1u << 20;
constexpr unsigned out_bytes = 64u << 20;
constexpr unsigned wide_vertex_limit = graph_vertex_limit;
// The pool may take this share of the memory free when the backend starts.
constexpr double pool_share = 0.5;

// Words the device writes and the host reads during a launch, and the cancel
// word the host writes: mapped host memory. The pairs follow the header.
struct mapped_words {
    best_record best; // best.pairs holds the device's address of the pairs
    unsigned cancel;
};

// Device memory of the run: the pruning size and the lock.
struct device_words {
    unsigned best_size;
    unsigned lock;
    unsigned demand;
    unsigned long long node_count;
    unsigned long long branch_count;
};

class cuda_backend final : public backend {
  public:
    explicit cuda_backend(bool reset_device)
    {
        if (reset_device)
            CHECKED(cudaDeviceReset());
        CHECKED(cudaGetDeviceProperties(&properties_, 0));
        // Mapped memory needs this flag before the context exists; in a host
        // application whose context is already active, unified addressing
        // maps pinned memory anyway.
        (void)cudaSetDeviceFlags(cudaDeviceMapHost);
        (void)cudaGetLastError();
        void* p = nullptr;
        CHECKED(cudaMalloc(&p, sizeof(device_words)));
        words_ = static_cast<device_words*>(p);
        CHECKED(cudaMalloc(&p, out_bytes));
        out_.bytes = static_cast<uchar*>(p);
        out_.byte_capacity = out_bytes;
        CHECKED(cudaMalloc(&p, out_groups * sizeof(unsigned) + 4 * sizeof(unsigned)));
        out_.offsets = static_cast<unsigned*>(p);
        out_.offset_capacity = out_groups;
        out_.counters = out_.offsets + out_groups; // 8-byte aligned: out_groups is even
        CHECKED(cudaEventCreate(&done_));
        CHECKED(cudaMemset(words_, 0, sizeof(device_words)));
        size_t free_bytes = 0, total_bytes = 0;
        CHECKED(cudaMemGetInfo(&free_bytes, &total_bytes));
        pool_budget_ = static_cast<size_t>(static_cast<double>(free_bytes) * pool_share);
        map_pairs(SMALL_GRAPH);
    }

    ~cuda_backend() override
    {
        // Nothing may run on after the backend is gone.
        if (running_) {
            mapped_->cancel = 1;
            cudaEventSynchronize(done_);
        }
        cudaEventDestroy(done_);
        cudaFree(out_.bytes);
        cudaFree(out_.offsets);
        cudaFree(words_);
        cudaFree(in_groups_);
        cudaFree(in_offsets_);
        cudaFree(pool_);
        cudaFree(matrices_);
        cudaFree(rows_);
        cudaFreeHost(mapped_);
    }

    const char* name() const override { return "gpu"; }
    unsigned threads() const override { return 0; }
    std::string describe() const override { return std::string("Backend: GPU (") + properties_.name + ")"; }
    size_t batch_capacity() const override { return launch_capacity_; }
    size_t groups_wanted() const override { return launch_capacity_; }
    unsigned vertex_limit() const override { return wide_vertex_limit; }

    std::string refuses(const graph_matrices& g) const override
    {
        const unsigned n = std::max(g.n0, g.n1);
        if (g.bond_graphs)
            return "the rule of bond graphs (molecules' bonds) runs on the CPU backend only.";
        if (g.stereo)
            return "matched chirality (molecules' stereocentres) runs on the CPU backend only.";
        if (n > wide_vertex_limit)
            return "graph has " + std::to_string(n) + " vertices; the GPU backend takes at most "
                   + std::to_string(wide_vertex_limit) + ".";
        // The masks fall back to the ranges where they do not fit, so the
        // ranges decide.
        if (small(g, 0))
            return "";
        const size_t per_thread = pool_stride(g, 0);
        const size_t matrices = graph_bytes(g, 0);
        if (matrices + per_thread * threads_per_block > pool_budget_)
            return "graphs of " + std::to_string(g.n0) + " and " + std::to_string(g.n1) + " vertices need "
                   + std::to_string((matrices + per_thread * threads_per_block) >> 20)
                   + " MiB of GPU memory for one block of search stacks; the GPU has "
                   + std::to_string(pool_budget_ >> 20) + " MiB for them.";
        return "";
    }

    void upload(const graph_matrices& g) override
    {
        n0_ = g.n0;
        n1_ = g.n1;
        wide_ = g.wide;
        masks_ = mask_width(g);
        small_ = small(g, masks_);
        constant_ = fits_constant(g, masks_);
        graphs_ = relation_matrices{nullptr, nullptr, g.n0, g.n1, g.multiway};
        if (masks_) {
            const size_t bytes0 = g.rows0.size() * sizeof(uint64_t), bytes1 = g.rows1.size() * sizeof(uint64_t);
            grow(&rows_, &rows_size_, bytes0 + bytes1, "cudaMalloc(&rows, rows0 + rows1)");
            CHECKED(cudaMemcpy(rows_, g.rows0.data(), bytes0, cudaMemcpyHostToDevice));
            CHECKED(cudaMemcpy(rows_ + bytes0, g.rows1.data(), bytes1, cudaMemcpyHostToDevice));
            graphs_.rows0 = reinterpret_cast<const uint64_t*>(rows_);
            graphs_.rows1 = reinterpret_cast<const uint64_t*>(rows_ + bytes0);
            graphs_.mask_words = masks_;
            graphs_.mask_planes = g.mask_planes;
        }
        map_pairs(std::min(g.n0, g.n1));
        const size_t size0 = g.adjmat0.size(), size1 = g.adjmat1.size();
        if (constant_) {
            CHECKED(cudaMemcpyToSymbol(d_adjmat0, g.adjmat0.data(), size0));
            CHECKED(cudaMemcpyToSymbol(d_adjmat1, g.adjmat1.data(), size1));
        }
        if (small_) {
            launch_capacity_ = launch_groups;
            return;
        }
        if (g.has_lists()) {
            // Sparse 16-bit pairs: the neighbour lists in place of matrices.
            const std::vector<uint32_t>* parts[] = {&g.starts0, &g.starts1, &g.lists0, &g.lists1};
            size_t bytes = 0;
            for (const std::vector<uint32_t>* part : parts)
                bytes += sizeof(uint32_t) * part->size();
            grow(&matrices_, &matrices_size_, bytes, "cudaMalloc(&matrices, neighbour lists)");
            const uint32_t* placed[4];
            size_t at = 0;
            for (int i = 0; i < 4; i++) {
                placed[i] = reinterpret_cast<const uint32_t*>(matrices_ + at);
                CHECKED(cudaMemcpy(matrices_ + at, parts[i]->data(), sizeof(uint32_t) * parts[i]->size(),
                                   cudaMemcpyHostToDevice));
                at += sizeof(uint32_t) * parts[i]->size();
            }
            graphs_.starts0 = placed[0];
            graphs_.starts1 = placed[1];
            graphs_.lists0 = placed[2];
            graphs_.lists1 = placed[3];
        } else if (!constant_ && !masks_ && g.bits0) {
            // Plain 16-bit pairs: the adjacency rows in place of matrices.
            const size_t bits0 = sizeof(uint64_t) * g.words0 * g.n0, bits1 = sizeof(uint64_t) * g.words1 * g.n1;
            grow(&matrices_, &matrices_size_, bits0 + bits1, "cudaMalloc(&matrices, adjacency rows)");
            CHECKED(cudaMemcpy(matrices_, g.bits0, bits0, cudaMemcpyHostToDevice));
            CHECKED(cudaMemcpy(matrices_ + bits0, g.bits1, bits1, cudaMemcpyHostToDevice));
            graphs_.bits0 = reinterpret_cast<const uint64_t*>(matrices_);
            graphs_.bits1 = reinterpret_cast<const uint64_t*>(matrices_ + bits0);
            graphs_.words0 = g.words0;
            graphs_.words1 = g.words1;
        } else if (!constant_ && !masks_) {
            grow(&matrices_, &matrices_size_, size0 + size1, "cudaMalloc(&matrices, n0*n0 + n1*n1)");
            CHECKED(cudaMemcpy(matrices_, g.adjmat0.data(), size0, cudaMemcpyHostToDevice));
            CHECKED(cudaMemcpy(matrices_ + size0, g.adjmat1.data(), size1, cudaMemcpyHostToDevice));
            graphs_.mat0 = matrices_;
            graphs_.mat1 = matrices_ + size0;
        }
        stack_capacity_ = static_cast<unsigned>(stack_capacity_for(std::min(n0_, n1_)));
        stride_ = pool_stride(g, masks_);
        // Back-pressure: a launch takes no more groups than the pool holds
        // stacks for, in whole blocks.
        const size_t room = (pool_budget_ - graph_bytes(g, masks_)) / stride_;
        launch_capacity_ =
            std::max<size_t>(threads_per_block, std::min(launch_groups, room / threads_per_block * threads_per_block));
        grow(&pool_, &pool_size_, launch_capacity_ * stride_, "cudaMalloc(&stack_pool, stack_pool_size)");
    }

    void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                const progress_sink& progress) override
    {
        run_ = &run;
        progress_ = &progress;
        reported_ = run.best.size;
        // The run's best so far goes to the device with every launch.
        for (unsigned i = 0; i < 2 * run.best.size; i++)
            host_pairs_[i] = run.best.pairs[i];
        mapped_->best.thread = run.best.thread;
        mapped_->best.size = run.best.size;
        mapped_->cancel = 0;
        // The node counter is kept across launches.
        const unsigned initial[3] = {run.best_size, 0, 0};
        CHECKED(cudaMemcpy(words_, initial, sizeof initial, cudaMemcpyHostToDevice));
        CHECKED(cudaMemset(out_.counters, 0, 3 * sizeof(unsigned)));
        grow(&in_groups_, &in_groups_size_, groups.used_bytes(),
             "cudaMalloc(&device_args, total_args_size * sizeof *device_args)");
        grow(reinterpret_cast<uchar**>(&in_offsets_), &in_offsets_size_, groups.size() * sizeof(size_t),
             "cudaMalloc(&device_args_i, N_BLOCKS * BLOCK_SIZE * sizeof *device_args_i)");
        CHECKED(cudaMemcpy(in_groups_, groups.data(), groups.used_bytes(), cudaMemcpyHostToDevice));
        CHECKED(
            cudaMemcpy(in_offsets_, groups.offsets().data(), groups.size() * sizeof(size_t), cudaMemcpyHostToDevice));

        kernel_args a;
        a.groups = in_groups_;
        a.offsets = in_offsets_;
        a.n_groups = static_cast<unsigned>(groups.size());
        a.run = run_view{&words_->best_size,
                         &words_->lock,
                         &device_mapped_->best,
                         &device_mapped_->cancel,
                         &words_->demand,
                         settings.budget ? settings.budget : default_budget,
                         true,
                         settings.tactics,
                         settings.single_runs};
        a.out = out_;
        a.graphs = graphs_;
        a.pool = pool_;
        a.pool_stride = stride_;
        a.stack_capacity = stack_capacity_;
        a.node_count = &words_->node_count;
        a.branch_count = &words_->branch_count;
        const unsigned blocks = (a.n_groups + threads_per_block - 1) / threads_per_block;
        if (masks_ == 1)
            d_mcs_masks<1><<<blocks, threads_per_block>>>(a);
        else if (masks_ == 2)
            d_mcs_masks<2><<<blocks, threads_per_block>>>(a);
        else if (small_)
            d_mcs<<<blocks, threads_per_block>>>(a);
        else if (constant_)
            d_mcs_pooled<uchar, true><<<blocks, threads_per_block>>>(a);
        else if (wide_)
            d_mcs_pooled<uint16_t, false><<<blocks, threads_per_block>>>(a);
        else
            d_mcs_pooled<uchar, false><<<blocks, threads_per_block>>>(a);
        CHECKED(cudaGetLastError());
        CHECKED(cudaEventRecord(done_));
        running_ = true;
    }

    // Polled, so that the deadline, the cancel flag and improvements are seen
    // while the kernel runs.
    bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) override
    {
        const timespec interval{0, 2000};
        for (;;) {
            cudaError_t st = cudaEventQuery(done_);
            report_new_best();
            if (st != cudaErrorNotReady) {
                running_ = false;
                CHECKED_STATUS(st, "cudaEventQuery(done_)");
                sync_best();
                return true;
            }
            if ((deadline && util::now() >= *deadline) || (cancel && cancel->load(std::memory_order_relaxed)))
                return false;
            nanosleep(&interval, nullptr);
        }
    }

    // The device raises the word with atomicMax; a copy from the host can
    // race with one, and then only prunes less until the next raise.
    void raise_best_size(unsigned size) override
    {
        unsigned now = 0;
        if (cudaMemcpy(&now, &words_->best_size, sizeof now, cudaMemcpyDeviceToHost) == cudaSuccess && now < size)
            cudaMemcpy(&words_->best_size, &size, sizeof size, cudaMemcpyHostToDevice);
    }

    void stop() override
    {
        if (!running_)
            return;
        mapped_->cancel = 1;
        cudaEventSynchronize(done_);
        running_ = false;
        report_new_best();
        sync_best();
    }

    // Launches end at their step budget; the scheduler hands back between two.
    bool hands_back_in_launch() const override { return false; }
    void hand_back() override {}
    void give_away(group_list& out, size_t) override { out.clear(); }

    void take_returned(group_list& out) override
    {
        out.clear();
        unsigned counters[2];
        CHECKED(cudaMemcpy(counters, out_.counters, sizeof counters, cudaMemcpyDeviceToHost));
        const unsigned groups = counters[0], bytes = counters[1];
        std::vector<unsigned> offsets(groups);
        std::vector<uint64_t> data(bytes / sizeof(uint64_t) + 1);
        CHECKED(cudaMemcpy(offsets.data(), out_.offsets, groups * sizeof(unsigned), cudaMemcpyDeviceToHost));
        CHECKED(cudaMemcpy(data.data(), out_.bytes, bytes, cudaMemcpyDeviceToHost));
        const uchar* base = reinterpret_cast<const uchar*>(data.data());
        for (unsigned o : offsets)
            if (o < bytes)
                out.add(base + o, wide_ ? stored_group_size<uint16_t>(base + o, n0_, n1_)
                                        : stored_group_size<uchar>(base + o, n0_, n1_));
        groups_run_ += groups;
    }

    unsigned long long take_node_count() override { return take_counter(&words_->node_count); }
    unsigned long long take_branch_count() override { return take_counter(&words_->branch_count); }

    // Reads a device counter and sets it back to zero.
    static unsigned long long take_counter(unsigned long long* word)
    {
        unsigned long long count = 0;
        const unsigned long long zero = 0;
        if (cudaMemcpy(&count, word, sizeof count, cudaMemcpyDeviceToHost) != cudaSuccess)
            return 0;
        cudaMemcpy(word, &zero, sizeof zero, cudaMemcpyHostToDevice);
        return count;
    }

    double take_busy_seconds() override { return -1; }

    unsigned long long take_group_count() override
    {
        unsigned long long n = groups_run_;
        groups_run_ = 0;
        return n;
    }

  private:
    // The words of the masks the kernel holds classes in, 0 for the ranges.
    // Masks of four words (129 to 254 vertices) would make each thread's
    // deepest stack 9 times the ranges' and cut the threads a launch can
    // hold as much; those pairs keep the ranges, as do pairs whose mask
    // stacks would not fit one block in the pool.
    unsigned mask_width(const graph_matrices& g) const
    {
        const unsigned w = g.mask_words > 2 ? 0 : g.mask_words;
        if (w && graph_bytes(g, w) + pool_stride(g, w) * threads_per_block > pool_budget_)
            return 0;
        return w;
    }
    // Matrices in constant memory: graphs of up to 64 vertices searched by ranges.
    static bool fits_constant(const graph_matrices& g, unsigned masks)
    {
        return !g.wide && !masks && !g.list_entries && g.n0 <= SMALL_GRAPH && g.n1 <= SMALL_GRAPH;
    }
    // And every thread's state in local memory too.
    static bool small(const graph_matrices& g, unsigned masks)
    {
        return fits_constant(g, masks) && stack_capacity_for(std::min(g.n0, g.n1)) <= MAX_DOMAINS;
    }

    // Bytes of the graphs in global memory: the rows of masks of `masks`
    // words, or (0) the matrices of the ranges.
    static size_t graph_bytes(const graph_matrices& g, unsigned masks)
    {
        if (masks)
            return (g.rows0.size() + g.rows1.size()) * sizeof(uint64_t);
        if (g.list_entries) // neighbour lists, or a shape that expects them
            return sizeof(uint32_t) * g.list_entries;
        if (g.words0 || g.words1) // adjacency rows, or a shape that expects them
            return sizeof(uint64_t) * (static_cast<size_t>(g.words0) * g.n0 + static_cast<size_t>(g.words1) * g.n1);
        return static_cast<size_t>(g.n0) * g.n0 + static_cast<size_t>(g.n1) * g.n1;
    }

    // Bytes of one thread's state in the pool: the deepest stack, the
    // mapping and the vertex arrays (masks: the runs' starts and bounds by
    // level and the mapping), 8-byte aligned.
    static size_t pool_stride(const graph_matrices& g, unsigned masks)
    {
        const size_t m = std::min(g.n0, g.n1), deepest = stack_capacity_for(static_cast<unsigned>(m));
        const size_t levels = 2 * (m + 2) * sizeof(unsigned) + 2 * (m + 1);
        size_t bytes = 0;
        if (masks == 1)
            bytes = deepest * sizeof(mask_domain<1>) + levels;
        else if (masks == 2)
            bytes = deepest * sizeof(mask_domain<2>) + levels;
        else {
            const size_t id = g.wide ? 2 : 1, record = 8 * id;
            bytes = deepest * record + id * (2 * (m + 1) + g.n0 + g.n1 + 2);
        }
        return (bytes + 7) & ~static_cast<size_t>(7);
    }

    // Mapped memory for the header and `pairs` pairs.
    void map_pairs(unsigned pairs)
    {
        if (mapped_ && pairs <= mapped_pairs_)
            return;
        if (mapped_)
            cudaFreeHost(mapped_);
        mapped_ = nullptr;
        const size_t header = (sizeof(mapped_words) + 7) & ~static_cast<size_t>(7);
        const size_t size = header + 2 * (pairs + 1) * sizeof(unsigned);
        void* host = nullptr;
        CHECKED(cudaHostAlloc(&host, size, cudaHostAllocMapped));
        memset(host, 0, size);
        void* dev = nullptr;
        CHECKED(cudaHostGetDevicePointer(&dev, host, 0));
        mapped_ = static_cast<mapped_words*>(host);
        device_mapped_ = static_cast<mapped_words*>(dev);
        host_pairs_ = reinterpret_cast<unsigned*>(static_cast<uchar*>(host) + header);
        mapped_->best.pairs = reinterpret_cast<unsigned*>(static_cast<uchar*>(dev) + header);
        mapped_pairs_ = pairs;
    }

    void grow(uchar** buffer, size_t* size, size_t need, const char* text)
    {
        if (need <= *size)
            return;
        cudaFree(*buffer);
        *buffer = nullptr;
        *size = 0;
        void* p = nullptr;
        CHECKED_STATUS(cudaMalloc(&p, need), text); // `text` names the buffer's allocation
        *buffer = static_cast<uchar*>(p);
        *size = need;
    }
    template <class T>
    void grow(T** buffer, size_t* size, size_t need, const char* text)
    {
        grow(reinterpret_cast<uchar**>(buffer), size, need, text);
    }

    // A consistent copy of the mapped best while the device may be writing
    // it: the size is read before and after the pairs, and the copy is taken
    // again when they differ.
    unsigned snapshot_best(std::vector<unsigned>& pairs, unsigned* thread)
    {
        for (;;) {
            const unsigned before = *static_cast<volatile unsigned*>(&mapped_->best.size);
            pairs.assign(host_pairs_, host_pairs_ + 2 * before);
            *thread = *static_cast<volatile unsigned*>(&mapped_->best.thread);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (*static_cast<volatile unsigned*>(&mapped_->best.size) == before)
                return before;
        }
    }

    void report_new_best()
    {
        const unsigned size = *static_cast<volatile unsigned*>(&mapped_->best.size);
        if (size <= reported_)
            return;
        std::vector<unsigned> pairs;
        best_record copy{};
        copy.size = snapshot_best(pairs, &copy.thread);
        copy.pairs = pairs.data();
        reported_ = copy.size;
        if (progress_ && *progress_)
            report_improvement(*progress_, copy);
    }

    void sync_best()
    {
        if (mapped_->best.size > run_->best.size) {
            for (unsigned i = 0; i < 2 * mapped_->best.size; i++)
                run_->best.pairs[i] = host_pairs_[i];
            run_->best.thread = mapped_->best.thread;
            run_->best.size = mapped_->best.size;
            run_->best_size = std::max(run_->best_size, mapped_->best.size);
        }
    }

    cudaDeviceProp properties_{};
    mapped_words* mapped_ = nullptr;
    mapped_words* device_mapped_ = nullptr;
    unsigned* host_pairs_ = nullptr;
    unsigned mapped_pairs_ = 0;
    device_words* words_ = nullptr;
    output_arena out_{};
    cudaEvent_t done_{};
    uchar* in_groups_ = nullptr;
    size_t in_groups_size_ = 0;
    size_t* in_offsets_ = nullptr;
    size_t in_offsets_size_ = 0;
    uchar* pool_ = nullptr;
    size_t pool_size_ = 0;
    uchar* matrices_ = nullptr;
    size_t matrices_size_ = 0;
    uchar* rows_ = nullptr; // the mask rows of g0, then g1
    size_t rows_size_ = 0;
    size_t pool_budget_ = 0;
    size_t stride_ = 0;
    size_t launch_capacity_ = launch_groups;
    relation_matrices graphs_{};
    unsigned n0_ = 0, n1_ = 0, stack_capacity_ = 0;
    bool wide_ = false, small_ = true, constant_ = true;
    unsigned masks_ = 0; // words of the kernel's masks, 0: ranges
    bool running_ = false;
    unsigned reported_ = 0;
    unsigned long long groups_run_ = 0;
    run_words* run_ = nullptr;
    const progress_sink* progress_ = nullptr;
};

} // namespace

std::unique_ptr<backend> make_cuda_backend(bool reset_device)
{
    return std::make_unique<cuda_backend>(reset_device);
}

} // namespace mcis::device_layer
