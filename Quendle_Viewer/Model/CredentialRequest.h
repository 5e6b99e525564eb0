#pragma once

#include <optional>
#include <string>

#include <QMetaType>

#include "Connection/VNCCredential.h"
#include "Connections/UUID.h"

// What the sign-in prompt asks for: one per engine request that the keyring could not answer.
struct CredentialRequest {
    UUID id;  // new for each request
    bool needsUsername = false;
    bool needsPassword = true;
    bool isVNCAuthentication = false;
    std::string serverAsksFor;  // the sign-in the server asked for, as the prompt names it

    static CredentialRequest forType(VNCAuthenticationType type);

    friend bool operator==(const CredentialRequest&, const CredentialRequest&) = default;
};

using OptionalCredentialRequest = std::optional<CredentialRequest>;
Q_DECLARE_METATYPE(OptionalCredentialRequest)
