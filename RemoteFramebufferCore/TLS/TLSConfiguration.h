#pragma once

#include <string>

// How a TLS client checks the server. Everything else (protocol versions, cipher suites) is the TLS
// library's default client configuration.
struct TLSConfiguration {
    enum class CertificateVerification {
        // The chain must lead to a root in the system trust store and the certificate must match the
        // server's name.
        full,
        // Any certificate is accepted; the connection is encrypted but the server is not identified.
        none,
    };

    CertificateVerification certificateVerification = CertificateVerification::full;
    // A PEM file of further certificate authorities trusted beside the system's (full verification only).
    std::string additionalCertificateAuthorities;

    bool verifiesCertificates() const { return certificateVerification == CertificateVerification::full; }
};
