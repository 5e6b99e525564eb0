#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>

// A certificate authority made at run time, and a server certificate it issued for 127.0.0.1
// and localhost: what a test trusts and what its loopback server presents.
struct TestCertificateAuthority {
    QSslCertificate certificate;
    QSslConfiguration serverConfiguration;

    static TestCertificateAuthority create(const char* name);
};
