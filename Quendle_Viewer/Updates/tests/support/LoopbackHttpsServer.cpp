#include "support/LoopbackHttpsServer.h"

#include <QSslSocket>

#include <stdexcept>

LoopbackHttpsServer::LoopbackHttpsServer(const testsupport::QtCertificateAuthority& authority) {
    server_.setSslConfiguration(authority.serverConfiguration);
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("could not listen on loopback");
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] { accept(); });
}

QUrl LoopbackHttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void LoopbackHttpsServer::accept() {
    while (QTcpSocket* connection = server_.nextPendingConnection()) {
        auto* socket = static_cast<QSslSocket*>(connection);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] { answer(socket); });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) answer(socket);
    }
}

void LoopbackHttpsServer::answer(QSslSocket* socket) {
    if (socket->property("answered").toBool()) return;
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (!head.contains("\r\n\r\n")) return;
    socket->setProperty("answered", true);
    socket->readAll();

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    requests_[path] += 1;
    const Response response = responses_.value(path, Response{"not here", 404, std::nullopt});

    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    reply += "Content-Type: application/octet-stream\r\n";
    const qint64 length = response.announcedLength.value_or(response.body.size());
    if (length >= 0) reply += "Content-Length: " + QByteArray::number(length) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    reply += response.body;
    socket->write(reply);
    socket->disconnectFromHost();  // Sends what is queued first.
}
