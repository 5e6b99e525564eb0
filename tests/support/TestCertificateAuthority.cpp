/*
 * Builds a throwaway X.509 hierarchy with OpenSSL. The constructor makes a self-signed P-256 CA in
 * a new temporary folder and writes it as PEM. issue signs server certificates with that CA's key
 * and writes each certificate and its key into the same folder. ScopedTrustStore points
 * SSL_CERT_FILE at a chosen file for its lifetime. Every OpenSSL step that can fail goes through
 * require, and one serial counter gives the CA 1 and issued certificates 2, 3 and so on.
 */
#include "TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace testsupport {

namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    require(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // The nodb setting lets value strings be parsed without a configuration database; issuer and
    // subject are set so "hash" and "keyid" values are computed from the right certificates.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(const std::string& commonName, EVP_PKEY* key, long serial, long notBefore, long notAfter) {
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 makes an X.509 v3 certificate, which extensions
    // need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Validity bounds are offsets in seconds from the current time; a negative offset lies in the
    // past.
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return certificate;
}

void writeFile(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    require(file != nullptr, "open file");
    // The PEM writers report success as 1; the file is closed before the check so a failed write
    // does not leave it open.
    const int ok = write(file);
    std::fclose(file);
    require(ok == 1, "write PEM");
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer it gets must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "quendle-ca-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    directory_ = pattern;
    key_ = newKey();
    // Valid from one day ago to thirty days ahead, so it is already valid when checked.
    certificate_ = newCertificate(commonName, key_, serial_++, -86400, 30L * 86400);
    // Self-signed: the issuer name is its own subject, and the extensions below take the
    // certificate as its own issuer.
    X509_set_issuer_name(certificate_, X509_get_subject_name(certificate_));
    addExtension(certificate_, certificate_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate_, certificate_, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier made here is what each issued certificate's authority key
    // identifier refers to.
    addExtension(certificate_, certificate_, NID_subject_key_identifier, "hash");
    require(X509_sign(certificate_, key_, EVP_sha256()) > 0, "sign CA");
    certificatePath_ = directory_ + "/ca.pem";
    writeFile(certificatePath_, [&](FILE* f) { return PEM_write_X509(f, certificate_); });
}

TestCertificateAuthority::~TestCertificateAuthority() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
    // Removal errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const std::string& fileStem,
                                                                 const std::vector<std::string>& names,
                                                                 long notBeforeSeconds, long notAfterSeconds) {
    EVP_PKEY* key = newKey();
    // The common name is the first listed name, or the file stem when no names are given.
    X509* certificate =
        newCertificate(names.empty() ? fileStem : names.front(), key, serial_++, notBeforeSeconds, notAfterSeconds);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate_));
    addExtension(certificate, certificate_, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, certificate_, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(certificate, certificate_, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, certificate_, NID_authority_key_identifier, "keyid");
    std::string alternatives;
    for (const auto& name : names) {
        in_addr address;
        const bool isAddress = ::inet_pton(AF_INET, name.c_str(), &address) == 1;
        alternatives += (alternatives.empty() ? "" : ",") + std::string(isAddress ? "IP:" : "DNS:") + name;
    }
    // With no names there is no subjectAltName extension at all.
    if (!alternatives.empty()) addExtension(certificate, certificate_, NID_subject_alt_name, alternatives);
    // Signed with the CA's key, not the new one, so the certificate chains to ca.pem.
    require(X509_sign(certificate, key_, EVP_sha256()) > 0, "sign certificate");

    Issued issued{directory_ + "/" + fileStem + ".pem", directory_ + "/" + fileStem + "-key.pem"};
    writeFile(issued.certificatePath, [&](FILE* f) { return PEM_write_X509(f, certificate); });
    // The private key is written unencrypted, as no cipher is given.
    writeFile(issued.keyPath,
              [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return issued;
}

ScopedTrustStore::ScopedTrustStore(const std::string& certificateFile) {
    // Remembers whether the variable existed, so the destructor can tell an unset variable from
    // one set to an empty value and restore exactly that.
    if (const char* value = std::getenv("SSL_CERT_FILE")) {
        previous_ = value;
        hadPrevious_ = true;
    }
    setenv("SSL_CERT_FILE", certificateFile.c_str(), 1);
}

ScopedTrustStore::~ScopedTrustStore() {
    if (hadPrevious_) {
        setenv("SSL_CERT_FILE", previous_.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace testsupport
