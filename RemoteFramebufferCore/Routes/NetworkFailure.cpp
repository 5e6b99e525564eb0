#include "Routes/NetworkFailure.h"

#include "Connection/VNCError.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr int maximumDepth = 8;

// What a connection error wraps, if the search goes on through it.
std::exception_ptr wrappedBy(const VNCConnectionError& error) {
    switch (error.kind) {
    case VNCConnectionError::Kind::closedDuringHandshake:
    case VNCConnectionError::Kind::failed: return error.underlyingError;
    case VNCConnectionError::Kind::notReady:
    case VNCConnectionError::Kind::closed:
    case VNCConnectionError::Kind::cancelled: return nullptr;
    }
    return nullptr;
}

}  // namespace

namespace NetworkFailure {

std::optional<VNCNetworkError> underlyingNetworkError(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < maximumDepth; ++depth) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const VNCNetworkError& e) {
            return e;
        } catch (const VNCError& e) {
            const auto* connection = e.connectionError();
            if (!connection) return std::nullopt;  // protocol and authentication errors
            next = wrappedBy(*connection);
        } catch (const VNCConnectionError& e) {
            next = wrappedBy(e);
        } catch (const std::system_error& e) {
            if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
                return VNCNetworkError::posix(e.code().value());
            }
            return std::nullopt;
        } catch (const std::exception& e) {
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
        }
        current = next;
    }
    return std::nullopt;
}

std::optional<std::string> explain(const std::exception_ptr& error) {
    const auto found = underlyingNetworkError(error);
    if (!found) return std::nullopt;
    if (found->domain() == VNCNetworkError::Domain::dns) {
        return "That address could not be found. Check the host name for a typo, or use the computer’s IP address "
               "instead.";
    }
    switch (found->code()) {
    case ENETDOWN: return "This computer is not on a network.";
    case ENETUNREACH:
    case EHOSTUNREACH: return "That computer cannot be reached from this network.";
    case ECONNRESET: return "The computer closed the connection without explaining why.";
    case ETIMEDOUT:
        return "The computer did not answer in time. It may be switched off or asleep, or a firewall may be blocking "
               "the port.";
    case ECONNREFUSED:
        return "The computer answered but refused the connection. A VNC server may not be running on it, or it may "
               "be listening on a different port.";
    default: return std::nullopt;
    }
}

}  // namespace NetworkFailure
