// Compresses the blocks of a data area on worker threads and hands their
// stored forms back in the order the blocks were given. At most a fixed
// number of blocks are in flight, so memory stays bounded however long the
// area is. With one worker everything runs on the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "qpx/container_writer/block_encoder.h"

namespace qpx::container_writer {

class BlockPipeline {
public:
    // Receives each stored block, in order, on the calling thread.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    BlockPipeline(BlockCodec codec, unsigned workers, Sink sink);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // A buffer for the next block (32,768 bytes), free once every earlier
    // block that had its place has reached the sink.
    std::span<std::uint8_t> next_buffer();
    // Queues the first `bytes` of the buffer from next_buffer().
    void submit(std::size_t bytes);
    // Waits for every queued block and passes it to the sink. Rethrows a
    // worker's failure.
    void finish();

private:
    enum class SlotState { free, queued, done };
    struct Slot {
        std::vector<std::uint8_t> input;
        std::size_t input_bytes = 0;
        std::vector<std::uint8_t> output;
        std::exception_ptr error;
        SlotState state = SlotState::free;  // guarded by mutex_
        bool busy = false;                  // queued and not drained; calling thread only
    };

    void work();
    void stop();
    void drain_slot(Slot& slot);

    Sink sink_;
    std::unique_ptr<BlockEncoder> inline_encoder_;  // one worker: no threads
    BlockCodec codec_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;     // slot of the next block
    std::size_t pending_ = 0;  // blocks queued and not yet drained
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::deque<Slot*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Worker count for compression: `wanted`, or every core when 0.
unsigned compression_workers(unsigned wanted);

}  // namespace qpx::container_writer
