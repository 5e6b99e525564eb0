#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>

#include <string>

namespace testsupport {

// A TestCertificateAuthority in the form Qt's TLS takes it: the certificate a client trusts, and a
// server configuration presenting a certificate it issued for localhost and 127.0.0.1.
struct QtCertificateAuthority {
    QSslCertificate certificate;
    QSslConfiguration serverConfiguration;

    static QtCertificateAuthority create(const std::string& name);
};

}  // namespace testsupport
