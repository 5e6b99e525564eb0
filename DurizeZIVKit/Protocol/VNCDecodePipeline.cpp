#include "Protocol/VNCDecodePipeline.h"

#include "Connection/VNCError.h"
#include "Encodings/VNCEncodingTable.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"
#include "Transport/VNCStagedBytesTransport.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace {

bool intersects(const VNCRegion& a, const VNCRegion& b) {
    return a.x() < b.x() + b.width() && b.x() < a.x() + a.width() && a.y() < b.y() + b.height() &&
           b.y() < a.y() + a.height();
}

// Idle buffers kept for reuse (a batch of small rectangles holds one each): beyond this many the
// smallest go, beyond this many bytes the largest.
constexpr size_t poolMaximum = 64;
constexpr size_t poolByteMaximum = size_t(8) << 20;
constexpr size_t queuedJobMaximum = 64;
// Buffers grow in steps of 64 KiB, small ones in steps of 4 KiB or 256 bytes.
size_t roundedCapacity(size_t capacity) {
    const size_t granule = capacity < 4 * 1024 ? 256 : capacity < 64 * 1024 ? 4 * 1024 : 64 * 1024;
    return (capacity + granule - 1) / granule * granule;
}

}  // namespace

VNCDecodePipeline::VNCDecodePipeline(size_t threadCount, size_t byteLimit, std::shared_ptr<VNCLogger> logger,
                                     std::function<void(std::exception_ptr)> onFailure, size_t smallStaging)
    : byteLimit_(byteLimit), smallStaging_(smallStaging), logger_(std::move(logger)), onFailure_(std::move(onFailure)), staging_(*this) {
    threadCount = std::max<size_t>(threadCount, 1);
    for (size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this, i] { run(i); });
}

VNCDecodePipeline::~VNCDecodePipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    jobFinished_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void VNCDecodePipeline::throwIfFailed() {
    if (failure_) std::rethrow_exception(failure_);
}

VNCStagingBuffer& VNCDecodePipeline::beginStaging() {
    VNCStagedBytes bytes = staging_.take();
    if (bytes.capacity == 0) bytes = std::exchange(spare_, {});
    {
        std::unique_lock lock(mutex_);
        if (spare_.capacity > 0) recycle(std::exchange(spare_, {}));
        // Two threads gain nothing from a longer queue; it would only hold memory and delay what follows.
        // Once it is full, it is refilled from half: waking for every job finished would cost more than
        // decoding a batch of small rectangles.
        if (jobs_.size() >= queuedJobMaximum) waitUntilQueuedAtMost(lock, queuedJobMaximum / 2);
        throwIfFailed();
        if (bytes.capacity == 0 && !pool_.empty()) {
            // The largest idle buffer: the next rectangle is most likely as big as recent ones.
            auto largest = std::max_element(pool_.begin(), pool_.end(),
                                            [](const auto& a, const auto& b) { return a.capacity < b.capacity; });
            bytes = std::move(*largest);
            pool_.erase(largest);
        }
    }
    staging_.start(std::move(bytes));
    return staging_;
}

bool VNCDecodePipeline::grow(VNCStagedBytes& bytes, size_t capacity) {
    if (capacity > byteLimit_) return false;
    const size_t newCapacity = std::min(byteLimit_, roundedCapacity(capacity));
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            throwIfFailed();
            if (held_ - bytes.capacity + newCapacity <= byteLimit_) break;
            if (!batch_.parts.empty()) {
                queueBatchLocked();  // its bytes are freed only once it is decoded
            } else if (spare_.capacity > 0) {
                held_ -= spare_.capacity;
                spare_ = {};
            } else if (!pool_.empty()) {
                held_ -= pool_.back().capacity;
                pool_.pop_back();
            } else if (!jobs_.empty()) {
                jobFinished_.wait(lock);
            } else {
                break;  // only this buffer is held, and the new size is within the limit
            }
        }
        held_ = held_ - bytes.capacity + newCapacity;
        peakHeld_ = std::max(peakHeld_, held_);
    }
    auto data = std::make_unique_for_overwrite<uint8_t[]>(newCapacity);
    if (bytes.size > 0) std::memcpy(data.get(), bytes.data.get(), bytes.size);
    bytes.data = std::move(data);
    bytes.capacity = newCapacity;
    return true;
}

void VNCDecodePipeline::recycle(VNCStagedBytes bytes) {
    if (bytes.capacity == 0) return;
    pool_.push_back(std::move(bytes));
    const auto byCapacity = [](const auto& a, const auto& b) { return a.capacity < b.capacity; };
    if (pool_.size() > poolMaximum) {
        auto smallest = std::min_element(pool_.begin(), pool_.end(), byCapacity);
        held_ -= smallest->capacity;
        pool_.erase(smallest);
    }
    size_t pooled = 0;
    for (const auto& idle : pool_) pooled += idle.capacity;
    while (pooled > poolByteMaximum) {
        auto largest = std::max_element(pool_.begin(), pool_.end(), byCapacity);
        pooled -= largest->capacity;
        held_ -= largest->capacity;
        pool_.erase(largest);
    }
}

void VNCDecodePipeline::submitStaged(int32_t encodingType, const VNCRegion& rectangle,
                                     std::shared_ptr<VNCFramebuffer> framebuffer, bool inOrder, uint64_t reportTag) {
    const size_t cost = staging_.decodingCost();
    Part part{encodingType, rectangle, reportTag, staging_.take()};
    part.data = part.bytes.data.get();
    part.size = part.bytes.size;
    if (cost >= smallStaging_) {
        flushBatch();
        Job job;
        job.framebuffer = std::move(framebuffer);
        job.alone = inOrder;
        job.parts.push_back(std::move(part));
        queue(std::move(job));
        return;
    }
    if (!batch_.parts.empty() && batch_.framebuffer != framebuffer) flushBatch();
    // A small rectangle's bytes are copied into its batch's one buffer, and the buffer they were staged
    // in (often sized for the worst case, such as ZRLE's bound) takes the next rectangle: per small
    // rectangle no lock, no allocation, and no large buffer held by a few hundred bytes.
    if (appendToArena(part)) keepSpare(std::exchange(part.bytes, {}));
    if (batch_.parts.empty()) batch_.framebuffer = std::move(framebuffer);
    batch_.alone = batch_.alone || inOrder;
    batch_.parts.push_back(std::move(part));
    batchCost_ += cost;
    if (batchCost_ >= smallStaging_ * batchCostFactor) flushBatch();
}

bool VNCDecodePipeline::appendToArena(Part& part) {
    if (batch_.arena.capacity - batch_.arena.size < part.size) {
        flushBatch();
        // Room for a whole batch: its parts cost less than smallStaging_ each, and their bytes are at most
        // their cost. Smaller where the limit is small, so that an arena never holds most of it.
        const size_t capacity = roundedCapacity(
            std::max(part.size, std::min(smallStaging_ * (batchCostFactor + 1), byteLimit_ / 4)));
        std::lock_guard lock(mutex_);
        const auto idle = std::find_if(pool_.begin(), pool_.end(), [&](const VNCStagedBytes& b) {
            return b.capacity >= capacity && b.capacity <= 2 * capacity;
        });
        if (idle != pool_.end()) {
            batch_.arena = std::move(*idle);
            pool_.erase(idle);
        } else if (held_ + capacity <= byteLimit_) {
            batch_.arena = {std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0};
            held_ += capacity;
            peakHeld_ = std::max(peakHeld_, held_);
        } else {
            return false;  // never a wait for it: the rectangle keeps the buffer it was staged in
        }
        batch_.arena.size = 0;
    }
    uint8_t* out = batch_.arena.data.get() + batch_.arena.size;
    if (part.size > 0) std::memcpy(out, part.data, part.size);
    batch_.arena.size += part.size;
    part.data = out;
    return true;
}

void VNCDecodePipeline::keepSpare(VNCStagedBytes bytes) {
    if (spare_.capacity > 0) {
        std::lock_guard lock(mutex_);
        recycle(std::exchange(spare_, {}));
    }
    spare_ = std::move(bytes);
}

void VNCDecodePipeline::queue(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    workAvailable_.notify_one();
}

void VNCDecodePipeline::flushBatch() {
    if (batch_.parts.empty()) return;
    std::lock_guard lock(mutex_);
    queueBatchLocked();
}

// Called with the lock held.
void VNCDecodePipeline::queueBatchLocked() {
    jobs_.push_back(std::move(batch_));
    batch_ = Job{};
    batchCost_ = 0;
    workAvailable_.notify_one();
}

TransportNetworkConnection& VNCDecodePipeline::hereConnection() {
    if (!hereConnection_) {
        hereTransport_ = std::make_shared<VNCStagedBytesTransport>();
        hereConnection_ = std::make_unique<TransportNetworkConnection>(hereTransport_);
    }
    return *hereConnection_;
}

void VNCDecodePipeline::decodeInPlace(VNCFrameEncoding& decoder, const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                      TransportNetworkConnection& connection, uint64_t reportTag) {
    drain();
    VNCFramebuffer::setReportTag(reportTag);
    const auto read = staging_.bytes();
    if (read.empty()) {
        decoder.decode(rectangle, framebuffer, connection, *logger_);
        return;
    }
    auto& replayed = hereConnection();
    hereTransport_->reset(read, &connection);
    decoder.decode(rectangle, framebuffer, replayed, *logger_);
    if (hereTransport_->remaining() != 0) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
}

void VNCDecodePipeline::submitFence(std::function<void(bool)> fence) {
    flushBatch();
    std::unique_lock lock(mutex_);
    if (!jobs_.empty()) {
        Job job;
        job.kind = Job::Kind::fence;
        job.fence = std::move(fence);
        jobs_.push_back(std::move(job));
        return;
    }
    // With nothing queued or in progress the fence's turn has come: run it here, without waking a thread.
    const bool failed = failure_ != nullptr;
    lock.unlock();
    fence(failed);
}

size_t VNCDecodePipeline::peakHeldBytes() {
    std::lock_guard lock(mutex_);
    return peakHeld_;
}

std::exception_ptr VNCDecodePipeline::drainQuietly() {
    flushBatch();
    std::unique_lock lock(mutex_);
    waitUntilQueuedAtMost(lock, 0);
    return failure_;
}

// Called with the lock held; returns with it held.
void VNCDecodePipeline::waitUntilQueuedAtMost(std::unique_lock<std::mutex>& lock, size_t count) {
    wakeReceiverAt_ = count;
    jobFinished_.wait(lock, [&] { return jobs_.size() <= count || failure_ || stopping_; });
    wakeReceiverAt_ = anyJobFinished;
}

void VNCDecodePipeline::drain() {
    if (auto failure = drainQuietly()) std::rethrow_exception(failure);
}

bool VNCDecodePipeline::nextRectangleCanStart() {
    // Fences are not dispatched: the thread that finishes what comes before one runs it.
    while (nextJob_ < jobs_.size() && jobs_[nextJob_].kind == Job::Kind::fence) ++nextJob_;
    if (nextJob_ == jobs_.size()) return false;
    // After a failure nothing more is decoded: rectangles are dropped in order as they come up.
    if (failure_) return true;
    const Job& job = jobs_[nextJob_];
    for (size_t i = 0; i < nextJob_; ++i) {
        const Job& other = jobs_[i];
        if (!other.running || other.kind == Job::Kind::fence) continue;
        if (job.alone || other.alone) return false;
        for (const Part& part : job.parts) {
            for (const Part& running : other.parts) {
                if (intersects(part.rectangle, running.rectangle)) return false;
            }
        }
    }
    return true;
}

// Called with the lock held; returns with it held.
void VNCDecodePipeline::retireFinished(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        while (!jobs_.empty() && jobs_.front().done) {
            for (Part& part : jobs_.front().parts) recycle(std::move(part.bytes));
            recycle(std::move(jobs_.front().arena));
            jobs_.pop_front();
            if (nextJob_ > 0) --nextJob_;
        }
        if (jobs_.empty() || jobs_.front().kind != Job::Kind::fence || jobs_.front().running) return;
        // Everything before the fence is done: its turn.
        Job& fence = jobs_.front();
        fence.running = true;
        const bool failed = failure_ != nullptr;
        lock.unlock();
        try {
            fence.fence(failed);
        } catch (...) {
            logger_->logError("A decoded update's report failed");
        }
        fence.fence = nullptr;
        lock.lock();
        fence.running = false;
        fence.done = true;
    }
}

void VNCDecodePipeline::run(size_t index) {
    const std::string name = "durizeziv.dec" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    VNCEncodingTable decoders;  // this thread's own: decoders keep scratch state
    auto transport = std::make_shared<VNCStagedBytesTransport>();
    TransportNetworkConnection stagedConnection(transport);

    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] { return stopping_ || nextRectangleCanStart(); });
        if (stopping_) return;
        Job& job = jobs_[nextJob_++];
        const bool skip = failure_ != nullptr;
        job.running = !skip;
        lock.unlock();

        std::exception_ptr error;
        if (!skip) {
            try {
                for (const Part& part : job.parts) {
                    const auto* entry = decoders.find(part.encodingType);
                    if (!entry || !entry->frame) throw VNCError(VNCProtocolError::unsupportedEncoding(part.encodingType));
                    const std::span<const uint8_t> bytes(part.data, part.size);
                    transport->reset(bytes);
                    VNCFramebuffer::setReportTag(part.reportTag);
                    entry->frame->decodeStaged(part.rectangle, *job.framebuffer, bytes, stagedConnection, *logger_);
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        job.framebuffer.reset();

        lock.lock();
        job.running = false;
        job.done = true;
        const bool firstFailure = error && !failure_;
        if (firstFailure) failure_ = error;
        if (firstFailure && onFailure_) {
            lock.unlock();
            onFailure_(error);
            lock.lock();
        }
        retireFinished(lock);
        if (jobs_.size() <= wakeReceiverAt_ || failure_) jobFinished_.notify_all();
        // This thread takes the next job itself; another is needed only when more are waiting.
        if (jobs_.size() - nextJob_ > 1) workAvailable_.notify_all();
    }
}
