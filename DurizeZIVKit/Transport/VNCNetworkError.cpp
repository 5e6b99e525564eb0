#include "Transport/VNCNetworkError.h"

#include <cstring>
#include <netdb.h>

VNCNetworkError VNCNetworkError::posix(int errorNumber) {
    char buffer[256];
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);  // GNU form
    return VNCNetworkError(Domain::posix, errorNumber, text);
}

VNCNetworkError VNCNetworkError::dns(int resolverCode, int errorNumber) {
    if (resolverCode == EAI_SYSTEM && errorNumber != 0) return posix(errorNumber);
    return VNCNetworkError(Domain::dns, resolverCode, gai_strerror(resolverCode));
}
