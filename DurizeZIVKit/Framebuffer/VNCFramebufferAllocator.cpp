#include "Framebuffer/VNCFramebufferAllocator.h"

#include "Connection/VNCError.h"

#include <cstdlib>

uint8_t* VNCFramebufferMallocAllocator::allocate(size_t size) {
    void* block = std::calloc(size ? size : 1, 1);
    if (!block) throw VNCError::protocol(VNCProtocolError::Kind::framebufferFailedToCreateIOSurface);
    return static_cast<uint8_t*>(block);
}

void VNCFramebufferMallocAllocator::deallocate(uint8_t* buffer) { std::free(buffer); }
