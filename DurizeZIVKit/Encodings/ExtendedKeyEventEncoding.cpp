#include "Encodings/ExtendedKeyEventEncoding.h"

#include "Framebuffer/VNCFramebuffer.h"

void ExtendedKeyEventEncoding::decode(const VNCRegion&, VNCFramebuffer& framebuffer, TransportNetworkConnection&,
                                      VNCLogger&) {
    framebuffer.didConfirmExtendedKeyEvents();
}
