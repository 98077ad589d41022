/*
 * Compresses blocks on worker threads while delivering their stored bytes to the sink in
 * submission order. The calling thread fills a ring of slots through next_buffer and submit, and
 * workers take queued slots, encode them and mark them done. A slot is drained, meaning waited on
 * and passed to the sink, only when the ring comes back round to it or in finish, so the sink sees
 * blocks strictly in order. A worker's exception travels in its slot and is rethrown on the
 * calling thread when that slot is drained. With a single worker, blocks are encoded inline with
 * no threads.
 */
#include "block_pipeline.h"

#include <algorithm>

#include "qpx/container/format.h"

namespace qpx::container_writer {
namespace {

// Blocks in flight per worker: enough to keep every worker busy while the
// calling thread reads and writes, few enough to stay within a few MB.
constexpr std::size_t kSlotsPerWorker = 4;
// 64 workers give at most 256 slots, with a 32 KB input buffer each.
constexpr unsigned kMostWorkers = 64;

}  // namespace

unsigned compression_workers(unsigned wanted) {
    // hardware_concurrency may return 0, hence the floor of one.
    if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
    return std::min(wanted, kMostWorkers);
}

BlockPipeline::BlockPipeline(BlockCodec codec, unsigned workers, Sink sink)
    : sink_(std::move(sink)), codec_(codec) {
    workers = compression_workers(workers);
    // With one worker, submit encodes and calls the sink before returning, and next_ stays 0 on
    // the single slot.
    if (workers == 1) {
        inline_encoder_ = std::make_unique<BlockEncoder>(codec);
        slots_.resize(1);
        slots_[0].input.resize(container::kUserBlockSize);
        return;
    }
    slots_.resize(kSlotsPerWorker * workers);
    for (Slot& slot : slots_) {
        slot.input.resize(container::kUserBlockSize);
        slot.output.reserve(container::kBlockHeadSize + container::kUserBlockSize);
    }
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

BlockPipeline::~BlockPipeline() { stop(); }

void BlockPipeline::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Clearing the queue makes the workers exit without encoding blocks that are queued but
        // not yet taken; a worker in the middle of a block finishes it first.
        queue_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void BlockPipeline::work() {
    // Each worker keeps its own encoder: compressors hold work areas.
    std::unique_ptr<BlockEncoder> encoder;
    std::exception_ptr setup_error;
    try {
        encoder = std::make_unique<BlockEncoder>(codec_);
    } catch (...) {
        // A failed encoder does not end the worker: each slot it takes gets the error, so the
        // calling thread sees it on drain instead of waiting forever.
        setup_error = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Slot* slot = queue_.front();
        queue_.pop_front();
        // The lock is released while encoding so that other workers and the calling thread can go
        // on.
        lock.unlock();
        try {
            if (setup_error) std::rethrow_exception(setup_error);
            const auto stored = encoder->encode(std::span(slot->input).first(slot->input_bytes));
            slot->output.assign(stored.begin(), stored.end());
        } catch (...) {
            slot->error = std::current_exception();
        }
        lock.lock();
        slot->state = SlotState::done;
        block_done_.notify_all();
    }
}

void BlockPipeline::drain_slot(Slot& slot) {
    {
        std::unique_lock lock(mutex_);
        block_done_.wait(lock, [&] { return slot.state == SlotState::done; });
        slot.state = SlotState::free;
    }
    slot.busy = false;
    --pending_;
    // On error the sink is skipped for this block; busy and pending_ are touched only by the
    // calling thread.
    if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
    sink_(slot.output);
}

std::span<std::uint8_t> BlockPipeline::next_buffer() {
    Slot& slot = slots_[next_];
    // A slot still holding a submitted block is drained before its buffer is reused, which is what
    // keeps the output in order and memory bounded.
    if (slot.busy) drain_slot(slot);
    return slot.input;
}

// submit must follow next_buffer for the same slot, with bytes at most one user block.
void BlockPipeline::submit(std::size_t bytes) {
    Slot& slot = slots_[next_];
    if (inline_encoder_) {
        sink_(inline_encoder_->encode(std::span(slot.input).first(bytes)));
        return;
    }
    slot.input_bytes = bytes;
    slot.busy = true;
    ++pending_;
    {
        std::lock_guard lock(mutex_);
        slot.state = SlotState::queued;
        queue_.push_back(&slot);
    }
    work_ready_.notify_one();
    next_ = (next_ + 1) % slots_.size();
}

void BlockPipeline::finish() {
    if (inline_encoder_) return;
    // Slots fill in ring order, so the oldest pending block is the one after
    // the newest.
    while (pending_ > 0) {
        // With 32 slots, next_ = 5 and pending_ = 3, this drains slots 2, 3 and 4 in turn.
        Slot& slot = slots_[(next_ + slots_.size() - pending_) % slots_.size()];
        drain_slot(slot);
    }
}

}  // namespace qpx::container_writer
