#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>

// Owns a framebuffer's pixel buffer and the lock that keeps readers (the view) and writers (the
// decoders) apart. One allocator may serve a connection's successive framebuffers.
class VNCFramebufferAllocator {
public:
    virtual ~VNCFramebufferAllocator() = default;
    virtual uint8_t* allocate(size_t size) = 0;  // throws VNCError on failure
    virtual void deallocate(uint8_t* buffer) = 0;
    virtual void lockReadOnly() = 0;
    virtual void unlockReadOnly() = 0;
    virtual void lockReadWrite() = 0;
    virtual void unlockReadWrite() = 0;
};

// Zero-filled heap blocks. Readers share the lock; a writer excludes everyone.
class VNCFramebufferMallocAllocator final : public VNCFramebufferAllocator {
public:
    uint8_t* allocate(size_t size) override;
    void deallocate(uint8_t* buffer) override;
    void lockReadOnly() override { bufferLock.lock_shared(); }
    void unlockReadOnly() override { bufferLock.unlock_shared(); }
    void lockReadWrite() override { bufferLock.lock(); }
    void unlockReadWrite() override { bufferLock.unlock(); }

    std::shared_mutex bufferLock;
};
