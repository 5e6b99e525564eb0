#include "support/TestCertificateAuthority.h"

#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* value) const { Free(value); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension && X509_add_ext(certificate, extension, -1) == 1, "could not add an extension");
    X509_EXTENSION_free(extension);
}

Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "could not make a certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    return certificate;
}

QByteArray pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(bio.get(), certificate) == 1, "could not write a certificate");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "could not write a key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

}  // namespace

TestCertificateAuthority TestCertificateAuthority::create(const char* name) {
    Key authorityKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    require(authorityKey && serverKey, "could not make keys");

    Certificate authority = makeCertificate(authorityKey.get(), name, 1);
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    require(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "could not sign the authority");

    Certificate server = makeCertificate(serverKey.get(), "localhost", 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "could not sign the server");

    TestCertificateAuthority result;
    result.certificate = QSslCertificate(pem(authority.get()));
    result.serverConfiguration = QSslConfiguration::defaultConfiguration();
    result.serverConfiguration.setLocalCertificate(QSslCertificate(pem(server.get())));
    result.serverConfiguration.setPrivateKey(QSslKey(pem(serverKey.get()), QSsl::Ec));
    result.serverConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);  // Clients bring no certificate.
    return result;
}
