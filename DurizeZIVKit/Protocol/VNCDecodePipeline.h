#pragma once

#include "Encodings/VNCStagingBuffer.h"
#include "Framebuffer/VNCGeometry.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TransportNetworkConnection;
class VNCEncodingTable;
class VNCFrameEncoding;
class VNCStagedBytesTransport;
class VNCFramebuffer;
class VNCLogger;

// Decodes rectangles on threads of its own while the receive thread reads on: the receive thread
// stages each rectangle (its bytes off the wire, inflated where the stream's order demands it) and
// queues it; decode threads take the queue strictly in order, and start a rectangle beside those in
// progress only when it overlaps none of them and neither reads the framebuffer (CopyRect), so the
// pixels are always those of decoding one after the other. A fence (the end of an update: its
// reports and completion) is run, in order, by the thread that finishes the last of what came before
// it, while later rectangles may already be decoding.
//
// Staged bytes are held to `byteLimit` in all: the receive thread waits for decoding to free room,
// and a rectangle bigger than the limit is decoded on the receive thread once the queue is empty.
//
// The first failure stops decoding: the rectangles queued are dropped, fences still run (told of the
// failure), and `onFailure` is called once, on the thread that failed.
class VNCDecodePipeline final : private VNCStagingBuffer::Room {
public:
    static constexpr size_t defaultByteLimit = size_t(32) << 20;
    // Rectangles that cost less to decode than this (see VNCStagingBuffer::decodingCost) cost less
    // than handing each over: they are gathered into batches, which one decode thread decodes in
    // order. A batch is queued once it costs `batchCostFactor` times this, and before anything else
    // is queued or waited for.
    static constexpr size_t defaultSmallStaging = 16 * 1024;
    static constexpr size_t batchCostFactor = 4;

    VNCDecodePipeline(size_t threadCount, size_t byteLimit, std::shared_ptr<VNCLogger> logger,
                      std::function<void(std::exception_ptr)> onFailure, size_t smallStaging = defaultSmallStaging);
    ~VNCDecodePipeline() override;
    VNCDecodePipeline(const VNCDecodePipeline&) = delete;
    VNCDecodePipeline& operator=(const VNCDecodePipeline&) = delete;

    // --- Receive thread.
    // An empty staging buffer for the next rectangle; throws an earlier failure.
    VNCStagingBuffer& beginStaging();
    // Queues the staged rectangle for the decoder of `encodingType`; what it reports while the
    // framebuffer batches carries `reportTag`. A small one joins the batch being gathered.
    void submitStaged(int32_t encodingType, const VNCRegion& rectangle, std::shared_ptr<VNCFramebuffer> framebuffer,
                      bool inOrder, uint64_t reportTag);
    // Decodes the rectangle staging left in place, on this thread once everything queued is done:
    // `decoder` reads first what staging already took off `connection`, then the connection.
    void decodeInPlace(VNCFrameEncoding& decoder, const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                       TransportNetworkConnection& connection, uint64_t reportTag);
    // Queues `fence`, to run once everything queued before it is done; with nothing queued it runs
    // at once, on this thread. It runs after a failure too, told so, while decoding is wound up.
    void submitFence(std::function<void(bool failed)> fence);
    // The most staged bytes held at once so far (never above the limit).
    size_t peakHeldBytes();
    // A number for each update, for its rectangles' report tags.
    uint64_t nextUpdateNumber() { return ++updates_; }
    // Waits until everything queued has run; throws the first failure.
    void drain();
    // drain() without throwing: the first failure, if any.
    std::exception_ptr drainQuietly();

private:
    struct Part {
        int32_t encodingType = 0;
        VNCRegion rectangle;
        uint64_t reportTag = 0;
        VNCStagedBytes bytes;  // empty when the bytes are in the job's arena
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    struct Job {
        enum class Kind { rectangles, fence } kind = Kind::rectangles;
        std::vector<Part> parts;  // decoded in order; more than one for a batch of small rectangles
        VNCStagedBytes arena;     // a batch's small rectangles' bytes, one after the other
        std::shared_ptr<VNCFramebuffer> framebuffer;
        bool alone = false;  // runs with nothing else in progress
        std::function<void(bool)> fence;
        bool running = false;
        bool done = false;
    };

    bool grow(VNCStagedBytes& bytes, size_t capacity) override;
    void run(size_t index);
    bool nextRectangleCanStart();
    void retireFinished(std::unique_lock<std::mutex>& lock);
    void recycle(VNCStagedBytes bytes);
    void throwIfFailed();
    void queue(Job job);
    void flushBatch();
    void queueBatchLocked();
    bool appendToArena(Part& part);
    void keepSpare(VNCStagedBytes bytes);
    void waitUntilQueuedAtMost(std::unique_lock<std::mutex>& lock, size_t count);

    const size_t byteLimit_;
    const size_t smallStaging_;
    std::shared_ptr<VNCLogger> logger_;
    std::function<void(std::exception_ptr)> onFailure_;
    VNCStagingBuffer staging_;
    Job batch_;  // small rectangles gathered by the receive thread, not yet queued
    size_t batchCost_ = 0;
    VNCStagedBytes spare_;  // the receive thread's next staging buffer, held without the lock
    // The receive thread's reading of staged bytes.
    TransportNetworkConnection& hereConnection();
    std::shared_ptr<VNCStagedBytesTransport> hereTransport_;
    std::unique_ptr<TransportNetworkConnection> hereConnection_;

    std::mutex mutex_;
    std::condition_variable workAvailable_;  // decode threads wait for a job they may start
    std::condition_variable jobFinished_;    // the receive thread waits for room or an empty queue
    std::deque<Job> jobs_;                   // in order; finished ones leave from the front
    size_t nextJob_ = 0;                     // index into jobs_ of the first rectangle not started
    static constexpr size_t anyJobFinished = SIZE_MAX;
    size_t wakeReceiverAt_ = anyJobFinished;  // the queue length the receive thread waits for
    size_t held_ = 0;                        // capacity of every staged buffer, queued, pooled or staging
    size_t peakHeld_ = 0;
    std::vector<VNCStagedBytes> pool_;
    std::exception_ptr failure_;
    uint64_t updates_ = 0;  // the receive thread's
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
