// CUDA backend: the device symbols, the kernel d_mcs and the runtime calls.
// The kernel body is the one the CPU backend runs too.
//
// Run-wide words: the pruning size and the publishing lock live in device
// memory; the best record and the cancel word live in mapped host memory, so
// that the host reads improvements and raises the cancel word while a kernel
// runs. At its step budget a thread writes the runs of its stack into the
// output arena and ends, so no launch waits on one long group; the scheduler
// queues those groups for the next launch.
#include <cuda_runtime.h>

#include <cstring>
#include <ctime>

#include "device/backend.h"
#include "device/device_error.h"

__constant__ uchar d_adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
__constant__ uchar d_adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE];
__constant__ uchar d_n0;
__constant__ uchar d_n1;

#define NO_OFFSET 0xFFFFFFFFu

// Where threads write the groups they hand back.
struct output_arena {
    uchar* bytes;
    unsigned byte_capacity;
    unsigned* offsets;
    unsigned offset_capacity;
    unsigned* counters; // [0] groups reserved, [1] bytes reserved
};

struct kernel_args {
    const uchar* groups;
    const unsigned* offsets;
    unsigned n_groups;
    run_view run;
    output_arena out;
    bidomain* stack_pool;
    unsigned stack_capacity;
    unsigned long long* node_count;
    bool multiway;
};

// The device side of a hand-back: space is reserved with two atomic
// additions; a thread that finds no room writes nothing and searches on.
struct arena_sink {
    const output_arena* out;
    unsigned next;

    __device__ uchar* reserve(unsigned groups, unsigned bytes)
    {
        const unsigned first = atomicAdd(&out->counters[0], groups);
        const unsigned at = atomicAdd(&out->counters[1], bytes);
        const bool fits = first + groups <= out->offset_capacity && at + bytes <= out->byte_capacity;
        if (!fits) {
            for (unsigned i = first; i < first + groups && i < out->offset_capacity; i++)
                out->offsets[i] = NO_OFFSET;
            return nullptr;
        }
        next = first;
        return out->bytes + at;
    }
    __device__ void wrote(const uchar* at, unsigned) { out->offsets[next++] = static_cast<unsigned>(at - out->bytes); }
    __device__ void commit() {}
    __device__ void improved(const best_record&) {}
};

__global__ void d_mcs(kernel_args a)
{
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t >= a.n_groups)
        return;
    const search_graphs g{d_adjmat0, d_adjmat1, d_n0, d_n1, a.multiway};
    bidomain local_stack[MAX_DOMAINS];
    thread_state s;
    s.domains = a.stack_capacity <= MAX_DOMAINS ? local_stack : a.stack_pool + static_cast<size_t>(t) * a.stack_capacity;
    load_group(&s, a.groups + a.offsets[t], g);
    arena_sink sink{&a.out, 0};
    unsigned long long steps = search_group(&s, a.run, g, t, sink);
    atomicAdd(a.node_count, steps);
}

namespace mcis::device_layer {

int cuda_usable_devices()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess)
        return 0;
    return count;
}

namespace {

#define CHECKED(line, text, call)                                                                                    \
    do {                                                                                                             \
        cudaError_t st_ = (call);                                                                                    \
        CheckCudaErrorAux("main", line, text, st_, cudaGetErrorString(st_));                                          \
    } while (0)

constexpr unsigned threads_per_block = 256;
constexpr size_t launch_groups = 32768;
constexpr unsigned default_budget = 1u << 14;
constexpr unsigned out_groups = 1u << 20;
constexpr unsigned out_bytes = 64u << 20;

// Words the device writes and the host reads during a launch, and the cancel
// word the host writes: mapped host memory.
struct mapped_words {
    best_record best;
    unsigned cancel;
};

// Device memory of the run: the pruning size and the lock.
struct device_words {
    unsigned best_size;
    unsigned lock;
    unsigned demand;
    unsigned long long node_count;
};

class cuda_backend final : public backend {
  public:
    explicit cuda_backend(bool reset_device)
    {
        if (reset_device)
            CHECKED(634, "cudaDeviceReset()", cudaDeviceReset());
        CHECKED(635, "cudaGetDeviceProperties(&properties, 0)", cudaGetDeviceProperties(&properties_, 0));
        // Mapped memory needs this flag before the context exists; in a host
        // application whose context is already active, unified addressing
        // maps pinned memory anyway.
        (void)cudaSetDeviceFlags(cudaDeviceMapHost);
        (void)cudaGetLastError();
        void* host = nullptr;
        CHECKED(637, "cudaHostAlloc(&mapped, sizeof *mapped, cudaHostAllocMapped)",
                cudaHostAlloc(&host, sizeof(mapped_words), cudaHostAllocMapped));
        mapped_ = static_cast<mapped_words*>(host);
        memset(mapped_, 0, sizeof *mapped_);
        void* dev_mapped = nullptr;
        CHECKED(638, "cudaHostGetDevicePointer(&device_mapped, mapped, 0)", cudaHostGetDevicePointer(&dev_mapped, host, 0));
        device_mapped_ = static_cast<mapped_words*>(dev_mapped);
        void* p = nullptr;
        CHECKED(639, "cudaMalloc(&words, sizeof *words)", cudaMalloc(&p, sizeof(device_words)));
        words_ = static_cast<device_words*>(p);
        CHECKED(640, "cudaMalloc(&out_bytes, out_bytes)", cudaMalloc(&p, out_bytes));
        out_.bytes = static_cast<uchar*>(p);
        out_.byte_capacity = out_bytes;
        CHECKED(641, "cudaMalloc(&out_offsets, out_groups * sizeof(unsigned))", cudaMalloc(&p, out_groups * sizeof(unsigned) + 2 * sizeof(unsigned)));
        out_.offsets = static_cast<unsigned*>(p);
        out_.offset_capacity = out_groups;
        out_.counters = out_.offsets + out_groups;
        CHECKED(642, "cudaEventCreate(&stop)", cudaEventCreate(&done_));
        CHECKED(643, "cudaMemset(words, 0, sizeof *words)", cudaMemset(words_, 0, sizeof(device_words)));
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
        cudaFree(stack_pool_);
        cudaFreeHost(mapped_);
    }

    const char* name() const override { return "gpu"; }
    unsigned threads() const override { return 0; }
    std::string describe() const override { return std::string("Backend: GPU (") + properties_.name + ")"; }
    size_t batch_capacity() const override { return launch_groups; }
    size_t groups_wanted() const override { return launch_groups; }

    void upload(const graph_matrices& g) override
    {
        const uchar n0 = static_cast<uchar>(g.n0), n1 = static_cast<uchar>(g.n1);
        CHECKED(387, "cudaMemcpyToSymbol(d_n0, &g0->n, sizeof(uchar))", cudaMemcpyToSymbol(d_n0, &n0, 1));
        CHECKED(388, "cudaMemcpyToSymbol(d_n1, &g1->n, sizeof(uchar))", cudaMemcpyToSymbol(d_n1, &n1, 1));
        CHECKED(389, "cudaMemcpyToSymbol(d_adjmat0, adjmat0, MAX_GRAPH_SIZE*MAX_GRAPH_SIZE)",
                cudaMemcpyToSymbol(d_adjmat0, g.adjmat0, sizeof g.adjmat0));
        CHECKED(390, "cudaMemcpyToSymbol(d_adjmat1, adjmat1, MAX_GRAPH_SIZE*MAX_GRAPH_SIZE)",
                cudaMemcpyToSymbol(d_adjmat1, g.adjmat1, sizeof g.adjmat1));
        n0_ = g.n0;
        multiway_ = g.multiway;
        n1_ = g.n1;
        stack_capacity_ = stack_capacity_for(n0_ < n1_ ? n0_ : n1_);
    }

    void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                const progress_sink& progress) override
    {
        run_ = &run;
        progress_ = &progress;
        reported_ = run.best.size;
        // The run's best so far goes to the device with every launch.
        mapped_->best = run.best;
        mapped_->cancel = 0;
        // The node counter is kept across launches.
        const unsigned initial[3] = {run.best_size, 0, 0};
        CHECKED(469, "cudaMemcpy(words, initial, sizeof initial, cudaMemcpyHostToDevice)",
                cudaMemcpy(words_, initial, sizeof initial, cudaMemcpyHostToDevice));
        CHECKED(470, "cudaMemset(out_counters, 0, 2 * sizeof(unsigned))", cudaMemset(out_.counters, 0, 2 * sizeof(unsigned)));
        grow(&in_groups_, &in_groups_size_, groups.bytes.size(), 471, "cudaMalloc(&device_args, total_args_size * sizeof *device_args)");
        grow(reinterpret_cast<uchar**>(&in_offsets_), &in_offsets_size_, groups.offsets.size() * sizeof(unsigned), 477,
             "cudaMalloc(&device_args_i, N_BLOCKS * BLOCK_SIZE * sizeof *device_args_i)");
        CHECKED(475, "cudaMemcpy(device_args, args, total_args_size * sizeof *device_args, cudaMemcpyHostToDevice)",
                cudaMemcpy(in_groups_, groups.bytes.data(), groups.bytes.size(), cudaMemcpyHostToDevice));
        CHECKED(478, "cudaMemcpy(device_args_i, args_i, N_BLOCKS * BLOCK_SIZE * sizeof *device_args_i, cudaMemcpyHostToDevice)",
                cudaMemcpy(in_offsets_, groups.offsets.data(), groups.offsets.size() * sizeof(unsigned), cudaMemcpyHostToDevice));
        if (stack_capacity_ > MAX_DOMAINS)
            grow(reinterpret_cast<uchar**>(&stack_pool_), &stack_pool_size_,
                 groups.size() * stack_capacity_ * sizeof(bidomain), 479, "cudaMalloc(&stack_pool, stack_pool_size)");

        kernel_args a;
        a.groups = in_groups_;
        a.offsets = in_offsets_;
        a.n_groups = static_cast<unsigned>(groups.size());
        a.run = run_view{&words_->best_size, &words_->lock, &device_mapped_->best, &device_mapped_->cancel,
                         &words_->demand, settings.budget ? settings.budget : default_budget, true, settings.connected};
        a.out = out_;
        a.stack_pool = stack_pool_;
        a.stack_capacity = stack_capacity_;
        a.node_count = &words_->node_count;
        a.multiway = multiway_;
        const unsigned blocks = (a.n_groups + threads_per_block - 1) / threads_per_block;
        d_mcs<<<blocks, threads_per_block>>>(a);
        CHECKED(481, "d_mcs<<<N_BLOCKS, BLOCK_SIZE>>>(...)", cudaGetLastError());
        CHECKED(483, "cudaEventRecord(stop)", cudaEventRecord(done_));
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
                CHECKED(493, "cudaEventQuery(stop)", st);
                sync_best();
                return true;
            }
            if ((deadline && util::now() >= *deadline) || (cancel && cancel->load(std::memory_order_relaxed)))
                return false;
            nanosleep(&interval, nullptr);
        }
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

    void take_returned(group_list& out) override
    {
        out.clear();
        unsigned counters[2];
        CHECKED(494, "cudaMemcpy(counters, out_counters, sizeof counters, cudaMemcpyDeviceToHost)",
                cudaMemcpy(counters, out_.counters, sizeof counters, cudaMemcpyDeviceToHost));
        const unsigned groups = counters[0] < out_groups ? counters[0] : out_groups;
        const unsigned bytes = counters[1] < out_bytes ? counters[1] : out_bytes;
        std::vector<unsigned> offsets(groups);
        std::vector<uchar> data(bytes);
        CHECKED(495, "cudaMemcpy(offsets, out_offsets, groups * sizeof(unsigned), cudaMemcpyDeviceToHost)",
                cudaMemcpy(offsets.data(), out_.offsets, groups * sizeof(unsigned), cudaMemcpyDeviceToHost));
        CHECKED(496, "cudaMemcpy(data, out_bytes, bytes, cudaMemcpyDeviceToHost)",
                cudaMemcpy(data.data(), out_.bytes, bytes, cudaMemcpyDeviceToHost));
        for (unsigned o : offsets)
            if (o != NO_OFFSET && o < bytes)
                out.add(data.data() + o, stored_group_size(data.data() + o, n0_, n1_));
        groups_run_ += groups;
    }

    unsigned long long take_node_count() override
    {
        unsigned long long count = 0;
        const unsigned long long zero = 0;
        if (cudaMemcpy(&count, &words_->node_count, sizeof count, cudaMemcpyDeviceToHost) != cudaSuccess)
            return 0;
        cudaMemcpy(&words_->node_count, &zero, sizeof zero, cudaMemcpyHostToDevice);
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
    void grow(uchar** buffer, size_t* size, size_t need, unsigned line, const char* text)
    {
        if (need <= *size)
            return;
        cudaFree(*buffer);
        *buffer = nullptr;
        *size = 0;
        void* p = nullptr;
        CHECKED(line, text, cudaMalloc(&p, need));
        *buffer = static_cast<uchar*>(p);
        *size = need;
    }

    void report_new_best()
    {
        const unsigned size = *static_cast<volatile unsigned*>(&mapped_->best.size);
        if (size <= reported_)
            return;
        reported_ = size;
        if (progress_ && *progress_) {
            best_record copy = mapped_->best;
            copy.size = size;
            report_improvement(*progress_, copy);
        }
    }

    void sync_best()
    {
        if (mapped_->best.size > run_->best.size) {
            run_->best = mapped_->best;
            run_->best_size = mapped_->best.size;
        }
    }

    cudaDeviceProp properties_{};
    mapped_words* mapped_ = nullptr;
    mapped_words* device_mapped_ = nullptr;
    device_words* words_ = nullptr;
    output_arena out_{};
    cudaEvent_t done_{};
    uchar* in_groups_ = nullptr;
    size_t in_groups_size_ = 0;
    unsigned* in_offsets_ = nullptr;
    size_t in_offsets_size_ = 0;
    bidomain* stack_pool_ = nullptr;
    size_t stack_pool_size_ = 0;
    unsigned n0_ = 0, n1_ = 0, stack_capacity_ = 0;
    bool running_ = false;
    bool multiway_ = false;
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
