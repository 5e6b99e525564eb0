#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

// The description of an error carried as an exception_ptr: what() for std::exception, else empty.
std::string describeError(const std::exception_ptr& error);

class VNCProtocolError {
public:
    enum class Kind {
        notImplemented,
        unsupportedServerToClientMessage,
        unsupportedColorDepth,
        unsupportedEncoding,
        invalidEncodingTypeSize,
        frameDecode,
        zlibDecompress,
        zrleInvalidSubencoding,
        zrleUnsupportedBitsPerPixel,
        zrleUnexpectedPaletteSize,
        zrleUnexpectedRLEPaletteSize,
        zrlePaletteIndexOverflow,
        unexpectedExtendedServerCutTextAction,
        noData,
        invalidData,
        framebufferUpdateReceivedWithoutFramebuffer,
        framebufferFailedToCreateIOSurface,
        setColourMapEntriesReceivedWithoutFramebuffer,
        zrlePaletteRLELengthOverflow,
        zrleUnexpectedRLEStreamEnd,
        repeaterGreeting,  // the peer is a VNC repeater, not a server
    };

    Kind kind = Kind::invalidData;
    std::string feature;                // notImplemented
    int64_t value = 0;                  // the case's first number (type, depth, encoding, size, index, action)
    int64_t secondValue = 0;            // actualSize, paletteSize of zrlePaletteIndexOverflow
    std::exception_ptr underlyingError; // frameDecode, zlibDecompress

    static VNCProtocolError notImplemented(std::string feature);
    static VNCProtocolError unsupportedServerToClientMessage(uint8_t messageType);
    static VNCProtocolError unsupportedColorDepth(int64_t colorDepth);
    static VNCProtocolError unsupportedEncoding(int64_t encodingType);
    static VNCProtocolError invalidEncodingTypeSize(int64_t encodingType, int64_t actualSize);
    static VNCProtocolError frameDecode(int64_t encodingType, std::exception_ptr underlyingError);
    static VNCProtocolError zlibDecompress(std::exception_ptr underlyingError);
    static VNCProtocolError zrleInvalidSubencoding(int64_t subencoding);
    static VNCProtocolError zrleUnsupportedBitsPerPixel(int64_t bitsPerPixel);
    static VNCProtocolError zrleUnexpectedPaletteSize(int64_t paletteSize);
    static VNCProtocolError zrleUnexpectedRLEPaletteSize(int64_t paletteSize);
    static VNCProtocolError zrlePaletteIndexOverflow(int64_t paletteIndex, int64_t paletteSize);
    static VNCProtocolError unexpectedExtendedServerCutTextAction(int64_t action);
    static VNCProtocolError simple(Kind kind);

    std::string description() const;
};

class VNCAuthenticationError {
public:
    enum class Kind {
        serverOfferedNoAuthTypes,
        securityHandshakingFailed,
        clientCouldNotDecideOnSecurityType,
        noAuthenticationDataProvided,
        ardAuthenticationFailed,
        ultraVNCMSLogonIIAuthenticationFailed,
        encryptionFailed,
    };

    Kind kind = Kind::noAuthenticationDataProvided;
    std::optional<std::string> reason;

    std::string description() const;
};

// Thrown on its own (not wrapped in VNCError) for reads and writes that fail during the handshake.
class VNCConnectionError : public std::exception {
public:
    enum class Kind { closedDuringHandshake, failed, notReady, closed, cancelled };

    VNCConnectionError() = default;
    explicit VNCConnectionError(Kind kind, std::exception_ptr underlying = nullptr, std::string phase = {});

    static VNCConnectionError closedDuringHandshake(std::string handshakingPhase, std::exception_ptr underlyingError);

    Kind kind = Kind::closed;
    std::string handshakingPhase;
    std::exception_ptr underlyingError;

    std::string description() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class VNCError : public std::exception {
public:
    enum class Case { protocol, authentication, connection };

    explicit VNCError(VNCProtocolError error);
    explicit VNCError(VNCAuthenticationError error);
    explicit VNCError(VNCConnectionError error);

    static VNCError protocol(VNCProtocolError::Kind kind) { return VNCError(VNCProtocolError::simple(kind)); }
    static VNCError authentication(VNCAuthenticationError::Kind kind, std::optional<std::string> reason = {}) {
        return VNCError(VNCAuthenticationError{kind, std::move(reason)});
    }
    static VNCError connection(VNCConnectionError::Kind kind, std::exception_ptr underlying = nullptr) {
        return VNCError(VNCConnectionError(kind, std::move(underlying)));
    }

    Case errorCase() const { return static_cast<Case>(value_.index()); }
    const VNCProtocolError* protocolError() const { return std::get_if<VNCProtocolError>(&value_); }
    const VNCAuthenticationError* authenticationError() const { return std::get_if<VNCAuthenticationError>(&value_); }
    const VNCConnectionError* connectionError() const { return std::get_if<VNCConnectionError>(&value_); }

    bool isProtocol(VNCProtocolError::Kind kind) const;
    bool isAuthentication(VNCAuthenticationError::Kind kind) const;
    bool isConnection(VNCConnectionError::Kind kind) const;

    bool isAuthenticationError() const { return errorCase() == Case::authentication; }
    bool shouldDisplayToUser() const;
    const std::string& errorDescription() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::variant<VNCProtocolError, VNCAuthenticationError, VNCConnectionError> value_;
    std::string text_;
};
