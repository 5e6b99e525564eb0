#include "QtCertificateAuthority.h"

#include "TestCertificateAuthority.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>

#include <stdexcept>

namespace testsupport {

namespace {

QByteArray contents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // An unreadable file throws here instead of leaving create with an empty certificate or key.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("test CA: cannot read " + path);
    return file.readAll();
}

}  // namespace

QtCertificateAuthority QtCertificateAuthority::create(const std::string& name) {
    // The files go with `authority`; what Qt needs is read from them first.
    TestCertificateAuthority authority(name);
    const auto server = authority.issue("server", {"localhost", "127.0.0.1"});
    QtCertificateAuthority result;
    result.certificate = QSslCertificate(contents(authority.certificatePath()));
    result.serverConfiguration = QSslConfiguration::defaultConfiguration();
    result.serverConfiguration.setLocalCertificate(QSslCertificate(contents(server.certificatePath)));
    // The key is read as an elliptic-curve key in PEM, the encoding the QSslKey constructor takes
    // by default.
    result.serverConfiguration.setPrivateKey(QSslKey(contents(server.keyPath), QSsl::Ec));
    result.serverConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);  // Clients bring no certificate.
    return result;
}

}  // namespace testsupport
