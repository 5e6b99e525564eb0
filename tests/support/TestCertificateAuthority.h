#pragma once

#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace testsupport {

// A certificate authority made at test time, with its files in a temporary folder that goes away
// with it. Keys are P-256.
class TestCertificateAuthority {
public:
    struct Issued {
        std::string certificatePath;
        std::string keyPath;
    };

    explicit TestCertificateAuthority(const std::string& commonName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA certificate in PEM, as a trust store file (for SSL_CERT_FILE).
    const std::string& certificatePath() const { return certificatePath_; }
    const std::string& directory() const { return directory_; }

    // A server certificate for `names` (host names, or IPv4 addresses such as 127.0.0.1), valid from
    // now + notBeforeSeconds to now + notAfterSeconds.
    Issued issue(const std::string& fileStem, const std::vector<std::string>& names, long notBeforeSeconds = -3600,
                 long notAfterSeconds = 86400);

private:
    std::string directory_;
    std::string certificatePath_;
    evp_pkey_st* key_ = nullptr;
    x509_st* certificate_ = nullptr;
    long serial_ = 1;
};

// Sets SSL_CERT_FILE for its lifetime, so OpenSSL's default verify paths trust only that file (and
// the system's certificate folder, which does not hold the test CAs).
class ScopedTrustStore {
public:
    explicit ScopedTrustStore(const std::string& certificateFile);
    ~ScopedTrustStore();

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace testsupport
