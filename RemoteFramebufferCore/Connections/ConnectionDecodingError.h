#pragma once

#include <stdexcept>
#include <string>

// Why a saved connection or route could not be decoded from JSON. The connections file turns any of
// these into "damaged", so the texts are for developers and tests rather than for the user.
class ConnectionDecodingError : public std::runtime_error {
public:
    enum class Kind {
        typeMismatch,   // a member holds the wrong JSON type, or a route names no case or several
        keyNotFound,    // a required member is missing
        valueNotFound,  // a required member is null
        dataCorrupted,  // the value has the right type but is not acceptable (a UUID, a port)
    };

    ConnectionDecodingError(Kind aKind, std::string aKey, const std::string& message)
        : std::runtime_error(message), kind(aKind), key(std::move(aKey)) {}

    Kind kind;
    std::string key;  // the member concerned, empty for the object itself
};
