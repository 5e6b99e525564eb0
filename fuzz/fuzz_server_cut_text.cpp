// Feeds arbitrary bytes to the ServerCutText reader as the body after the type byte: Latin-1 text
// and every extended clipboard message, compressed text included. Each input must end in a message
// or a VNCError, with the provided text never inflated beyond its bound.
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCProtocol.h"
#include "SecurityFuzzContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <cstring>

using SecurityFuzz::InputTransport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto transport = std::make_shared<InputTransport>(data, size, 4096);
    TransportNetworkConnection connection(transport);
    VNCCustomLogger logger(nullptr, nullptr, nullptr, nullptr);
    try {
        auto message = VNCProtocol::ServerCutText::read(connection, logger, 1 << 20);
        if (message.extended && message.extended->text && message.extended->text->size() > (1u << 20)) __builtin_trap();
    } catch (const VNCError&) {
    }
    return 0;
}
