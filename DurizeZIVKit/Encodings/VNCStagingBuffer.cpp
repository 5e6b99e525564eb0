/*
 * Fills reserved staging bytes straight from the connection; a zero length reads nothing.
 */
#include "Encodings/VNCStagingBuffer.h"

#include "Transport/TransportNetworkConnection.h"

void VNCStagingBuffer::read(TransportNetworkConnection& connection, size_t length) {
    if (length > 0) connection.readExact(extend(length), length, 1, length);
}
