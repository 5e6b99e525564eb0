#include "SessionPresentation.h"

namespace SessionPresentation {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

Content progress(QString title, QString secondLine = {}) {
    Content c;
    c.kind = Content::Kind::progress;
    c.title = std::move(title);
    c.secondLine = std::move(secondLine);
    return c;
}

Content message(QString title, QString description, Symbol symbol, QString button, bool retryPrompting) {
    Content c;
    c.kind = Content::Kind::message;
    c.title = std::move(title);
    c.secondLine = std::move(description);
    c.symbol = symbol;
    c.button = std::move(button);
    c.retryPrompting = retryPrompting;
    return c;
}

}  // namespace

Content content(const SessionPhase& phase, bool hasFramebuffer) {
    using Kind = SessionPhase::Kind;
    switch (phase.kind) {
    case Kind::idle:
    case Kind::resolving: return progress(QStringLiteral("Connecting…"));
    case Kind::connecting: return progress(QStringLiteral("Negotiating…"));
    case Kind::listening: {
        const QString port = QString::number(phase.port);
        return progress(QStringLiteral("Waiting on port %1").arg(port),
                        QStringLiteral("Point the server at this computer on port %1.").arg(port));
    }
    case Kind::connected: {
        if (!hasFramebuffer) return progress(QStringLiteral("Connected, waiting for the first screen…"));
        Content c;
        c.kind = Content::Kind::screen;
        return c;
    }
    case Kind::ended:
        return message(QStringLiteral("Disconnected"), QStringLiteral("This session has ended."), Symbol::display,
                       QStringLiteral("Connect Again"), false);
    case Kind::failed: {
        const QString text = fromStd(phase.message);
        if (phase.isAuthentication) {
            Content c = message(QStringLiteral("Could not sign in"), text, Symbol::lockSlash,
                                QStringLiteral("Try a Different Password"), true);
            c.buttonIsDefault = true;
            return c;
        }
        if (phase.wasConnected)
            return message(QStringLiteral("The connection was lost"), text, Symbol::connectionLost,
                           QStringLiteral("Reconnect"), false);
        return message(QStringLiteral("Could not connect"), text, Symbol::warning, QStringLiteral("Try Again"), false);
    }
    }
    return progress(QStringLiteral("Connecting…"));
}

bool disconnectEnabled(const SessionPhase& phase) {
    using Kind = SessionPhase::Kind;
    return !(phase.is(Kind::idle) || phase.is(Kind::failed) || phase.is(Kind::ended));
}

bool showsProtection(const SessionPhase& phase, const std::optional<SessionProtection>& protection) {
    return phase.is(SessionPhase::Kind::connected) && protection.has_value();
}

ScalingButton scalingButton(bool scalesToFit) {
    if (scalesToFit)
        return {QStringLiteral("Actual Size"), QStringLiteral("Show the remote screen at its own size"), Symbol::actualSize};
    return {QStringLiteral("Scale to Fit"), QStringLiteral("Scale the remote screen to fit the window"),
            Symbol::scaleToFit};
}

}  // namespace SessionPresentation
