#include "Connection/VNCError.h"
#include "Routes/NetworkFailure.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <system_error>

namespace {

std::exception_ptr posix(int code) { return std::make_exception_ptr(VNCNetworkError::posix(code)); }

const char* const refused =
    "The computer answered but refused the connection. A VNC server may not be running on it, or it may be listening "
    "on a different port.";

}  // namespace

TEST(NetworkFailure, ExplainsTheLinuxErrnoValues) {
    const std::vector<std::pair<int, std::string>> cases = {
        {ENETDOWN, "This computer is not on a network."},
        {ENETUNREACH, "That computer cannot be reached from this network."},
        {EHOSTUNREACH, "That computer cannot be reached from this network."},
        {ECONNRESET, "The computer closed the connection without explaining why."},
        {ETIMEDOUT,
         "The computer did not answer in time. It may be switched off or asleep, or a firewall may be blocking the "
         "port."},
        {ECONNREFUSED, refused},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(NetworkFailure::explain(posix(code)), text) << code;
    EXPECT_EQ(NetworkFailure::explain(posix(EPIPE)), std::nullopt);
    EXPECT_EQ(NetworkFailure::explain(std::make_exception_ptr(VNCNetworkError::dns(EAI_NONAME))),
              "That address could not be found. Check the host name for a typo, or use the computer’s IP address "
              "instead.");
    EXPECT_EQ(NetworkFailure::explain(std::make_exception_ptr(std::system_error(ECONNREFUSED, std::generic_category()))),
              refused);
    EXPECT_EQ(NetworkFailure::explain(nullptr), std::nullopt);
}

TEST(NetworkFailure, LooksThroughConnectionErrorsButNotProtocolOrAuthentication) {
    const auto twoDown = std::make_exception_ptr(VNCError::connection(
        VNCConnectionError::Kind::failed,
        std::make_exception_ptr(VNCConnectionError::closedDuringHandshake("Receive Protocol Version", posix(ECONNREFUSED)))));
    EXPECT_EQ(NetworkFailure::explain(twoDown), refused);

    EXPECT_EQ(NetworkFailure::explain(std::make_exception_ptr(
                  VNCError::authentication(VNCAuthenticationError::Kind::securityHandshakingFailed))),
              std::nullopt);
    EXPECT_EQ(NetworkFailure::explain(std::make_exception_ptr(VNCError::protocol(VNCProtocolError::Kind::invalidData))),
              std::nullopt);
    EXPECT_EQ(NetworkFailure::explain(std::make_exception_ptr(VNCError::connection(VNCConnectionError::Kind::closed))),
              std::nullopt);
}

TEST(NetworkFailure, FollowsNestedExceptionsAtMostEightDeep) {
    auto wrapped = [](std::exception_ptr inner, int levels) {
        for (int i = 0; i < levels; ++i) {
            try {
                try {
                    std::rethrow_exception(inner);
                } catch (...) {
                    std::throw_with_nested(std::runtime_error("outer"));
                }
            } catch (...) {
                inner = std::current_exception();
            }
        }
        return inner;
    };
    EXPECT_EQ(NetworkFailure::explain(wrapped(posix(ECONNREFUSED), 7)), refused);
    EXPECT_EQ(NetworkFailure::explain(wrapped(posix(ECONNREFUSED), 8)), std::nullopt);
}
