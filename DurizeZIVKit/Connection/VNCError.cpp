#include "Connection/VNCError.h"

namespace {

// "own text" + " " + other, unless other is empty or the same as own.
std::string appending(std::string own, const std::string& other) {
    if (!other.empty() && other != own) {
        own += ' ';
        own += other;
    }
    return own;
}

std::string withReason(std::string text, const std::optional<std::string>& reason) {
    if (reason && !reason->empty()) text += " Reason provided by the Server: " + *reason;
    return text;
}

}  // namespace

std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

VNCProtocolError VNCProtocolError::simple(Kind kind) {
    VNCProtocolError e;
    e.kind = kind;
    return e;
}

VNCProtocolError VNCProtocolError::notImplemented(std::string feature) {
    VNCProtocolError e = simple(Kind::notImplemented);
    e.feature = std::move(feature);
    return e;
}

#define VNC_PROTOCOL_VALUE_CASE(name)                  \
    VNCProtocolError VNCProtocolError::name(int64_t v) { \
        VNCProtocolError e = simple(Kind::name);         \
        e.value = v;                                     \
        return e;                                        \
    }

VNCProtocolError VNCProtocolError::unsupportedServerToClientMessage(uint8_t messageType) {
    VNCProtocolError e = simple(Kind::unsupportedServerToClientMessage);
    e.value = messageType;
    return e;
}
VNC_PROTOCOL_VALUE_CASE(unsupportedColorDepth)
VNC_PROTOCOL_VALUE_CASE(unsupportedEncoding)
VNC_PROTOCOL_VALUE_CASE(zrleInvalidSubencoding)
VNC_PROTOCOL_VALUE_CASE(zrleUnsupportedBitsPerPixel)
VNC_PROTOCOL_VALUE_CASE(zrleUnexpectedPaletteSize)
VNC_PROTOCOL_VALUE_CASE(zrleUnexpectedRLEPaletteSize)
VNC_PROTOCOL_VALUE_CASE(unexpectedExtendedServerCutTextAction)
#undef VNC_PROTOCOL_VALUE_CASE

VNCProtocolError VNCProtocolError::invalidEncodingTypeSize(int64_t encodingType, int64_t actualSize) {
    VNCProtocolError e = simple(Kind::invalidEncodingTypeSize);
    e.value = encodingType;
    e.secondValue = actualSize;
    return e;
}

VNCProtocolError VNCProtocolError::frameDecode(int64_t encodingType, std::exception_ptr underlyingError) {
    VNCProtocolError e = simple(Kind::frameDecode);
    e.value = encodingType;
    e.underlyingError = std::move(underlyingError);
    return e;
}

VNCProtocolError VNCProtocolError::zlibDecompress(std::exception_ptr underlyingError) {
    VNCProtocolError e = simple(Kind::zlibDecompress);
    e.underlyingError = std::move(underlyingError);
    return e;
}

VNCProtocolError VNCProtocolError::zrlePaletteIndexOverflow(int64_t paletteIndex, int64_t paletteSize) {
    VNCProtocolError e = simple(Kind::zrlePaletteIndexOverflow);
    e.value = paletteIndex;
    e.secondValue = paletteSize;
    return e;
}

std::string VNCProtocolError::description() const {
    const std::string v = std::to_string(value);
    switch (kind) {
    case Kind::notImplemented: return "The feature \"" + feature + "\" is not implemented.";
    case Kind::unsupportedServerToClientMessage:
        return "An unsupported Server to Client Message (" + v + ") was retrieved.";
    case Kind::unsupportedColorDepth: return "An unsupported color depth (" + v + ") was requested.";
    case Kind::unsupportedEncoding:
        return "An Encoding Type (" + v + ") which is not supported by the client was requested by the server.";
    case Kind::invalidEncodingTypeSize:
        return "An encoding Type (" + v + ") with invalid size was specified. Expected Size: 4, Actual Size: " +
               std::to_string(secondValue);
    case Kind::frameDecode:
        return appending("An error occurred while decoding a Framebuffer Update Message (Encoding Type: " + v + ").",
                         describeError(underlyingError));
    case Kind::zlibDecompress:
        return appending("An error occurred while decompressing Zlib data.", describeError(underlyingError));
    case Kind::zrleInvalidSubencoding: return "An invalid ZRLE subencoding type (" + v + ") was retrieved.";
    case Kind::zrleUnsupportedBitsPerPixel:
        return "An unsupported ZRLE Bits Per Pixel value (" + v + ") was retrieved.";
    case Kind::zrleUnexpectedPaletteSize: return "An unexpected ZRLE palette size (" + v + ") encountered.";
    case Kind::zrleUnexpectedRLEPaletteSize: return "An unexpected ZRLE RLE palette size (" + v + ") encountered.";
    case Kind::zrlePaletteIndexOverflow:
        return "An invalid ZRLE palette index (" + v + ") was encountered for a palette of size " +
               std::to_string(secondValue) + ".";
    case Kind::unexpectedExtendedServerCutTextAction:
        return "An unexpected ExtendedServerCutText Action (" + v + ") was retrieved.";
    case Kind::noData: return "No Data was retrieved.";
    case Kind::invalidData: return "Invalid Data was retrieved.";
    case Kind::framebufferUpdateReceivedWithoutFramebuffer:
        return "A Framebuffer Update request has been retrieved but no Framebuffer has been created yet.";
    case Kind::framebufferFailedToCreateIOSurface: return "Failed to allocate the pixel buffer for Framebuffer.";
    case Kind::setColourMapEntriesReceivedWithoutFramebuffer:
        return "A Set Colour Map Entries request has been retrieved but no Framebuffer has been created yet.";
    case Kind::zrlePaletteRLELengthOverflow: return "An invalid ZRLE RLE length was encountered.";
    case Kind::zrleUnexpectedRLEStreamEnd: return "End of stream reached while reading ZRLE RLE run-length.";
    case Kind::repeaterGreeting:
        return "That address answered like a VNC repeater rather than a VNC server, so the connection was stopped "
               "before a password was sent. To go through the repeater, change the connection from Direct to "
               "Repeater and give the repeater ID the server was configured with, or the address of the machine the "
               "repeater should connect you to. (It announced version 000.000, as only a repeater does.)";
    }
    return {};
}

std::string VNCAuthenticationError::description() const {
    switch (kind) {
    case Kind::serverOfferedNoAuthTypes: return withReason("The Server offered no authentication types.", reason);
    case Kind::securityHandshakingFailed: return withReason("Security handshaking failed.", reason);
    case Kind::clientCouldNotDecideOnSecurityType: return "The Client could not decide on a Security Type.";
    case Kind::noAuthenticationDataProvided: return "No authentication data was provided.";
    case Kind::ardAuthenticationFailed: return "Apple Remote Desktop authentication failed.";
    case Kind::ultraVNCMSLogonIIAuthenticationFailed: return "UltraVNC MS-Logon II authentication failed.";
    case Kind::encryptionFailed: return "Encryption failed.";
    }
    return {};
}

VNCConnectionError::VNCConnectionError(Kind k, std::exception_ptr underlying, std::string phase)
    : kind(k), handshakingPhase(std::move(phase)), underlyingError(std::move(underlying)) {
    text_ = description();
}

VNCConnectionError VNCConnectionError::closedDuringHandshake(std::string phase, std::exception_ptr underlying) {
    return VNCConnectionError(Kind::closedDuringHandshake, std::move(underlying), std::move(phase));
}

std::string VNCConnectionError::description() const {
    switch (kind) {
    case Kind::closedDuringHandshake:
        return appending("The Connection was closed during the \"" + handshakingPhase + "\" handshaking phase.",
                         describeError(underlyingError));
    case Kind::failed: return appending("The Connection failed.", describeError(underlyingError));
    case Kind::notReady: return "The Connection is not ready.";
    case Kind::closed: return "The Connection was closed.";
    case Kind::cancelled: return "The Connection was cancelled.";
    }
    return {};
}

namespace {
template <typename Nested>
std::string describeVNCError(const char* prefix, const Nested& nested) {
    return appending(prefix, nested.description());
}
}  // namespace

VNCError::VNCError(VNCProtocolError error) : value_(std::move(error)) {
    const auto& nested = std::get<VNCProtocolError>(value_);
    // Reaching a repeater is a wrong address, not a fault of the server: its text stands alone.
    text_ = nested.kind == VNCProtocolError::Kind::repeaterGreeting
                ? nested.description()
                : describeVNCError("A Protocol error occurred.", nested);
}

VNCError::VNCError(VNCAuthenticationError error) : value_(std::move(error)) {
    text_ = describeVNCError("Authentication failed.", std::get<VNCAuthenticationError>(value_));
}

VNCError::VNCError(VNCConnectionError error) : value_(std::move(error)) {
    text_ = describeVNCError("The Connection was closed.", std::get<VNCConnectionError>(value_));
}

bool VNCError::isProtocol(VNCProtocolError::Kind kind) const {
    auto e = protocolError();
    return e && e->kind == kind;
}

bool VNCError::isAuthentication(VNCAuthenticationError::Kind kind) const {
    auto e = authenticationError();
    return e && e->kind == kind;
}

bool VNCError::isConnection(VNCConnectionError::Kind kind) const {
    auto e = connectionError();
    return e && e->kind == kind;
}

bool VNCError::shouldDisplayToUser() const {
    return !isConnection(VNCConnectionError::Kind::closed) && !isConnection(VNCConnectionError::Kind::cancelled);
}
