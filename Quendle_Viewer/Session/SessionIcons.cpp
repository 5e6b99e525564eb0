#include "SessionIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

// The bundled icons live in this static library; its resources must be registered by hand.
static void registerBundledIcons() { Q_INIT_RESOURCE(SessionIcons); }

namespace SessionIcons {

namespace {

struct ThemeName {
    const char* theme;     // freedesktop icon naming
    const char* bundled;   // in the application's resources
};

ThemeName names(Symbol symbol) {
    switch (symbol) {
    case Symbol::display: return {"video-display", "display"};
    case Symbol::lockSlash: return {"changes-allow", "lock-slash"};
    case Symbol::connectionLost: return {"network-error", "connection-lost"};
    case Symbol::warning: return {"dialog-warning", "warning"};
    case Symbol::info: return {"dialog-information", "info"};
    case Symbol::lock: return {"changes-prevent", "lock"};
    case Symbol::lockWarning: return {"security-low", "lock-warning"};
    case Symbol::question: return {"dialog-question", "question"};
    case Symbol::warningFilled: return {"dialog-warning", "warning-filled"};
    case Symbol::actualSize: return {"zoom-original", "actual-size"};
    case Symbol::scaleToFit: return {"zoom-fit-best", "scale-to-fit"};
    case Symbol::fullScreen: return {"view-fullscreen", "full-screen"};
    case Symbol::leaveFullScreen: return {"view-restore", "leave-full-screen"};
    case Symbol::viewOnly: return {"view-reveal", "view-only"};
    case Symbol::keyboard: return {"input-keyboard", "keyboard"};
    case Symbol::disconnect: return {"network-offline", "disconnect"};
    }
    return {"image-missing", "warning"};
}

QIcon themed(Symbol symbol) {
    const ThemeName name = names(symbol);
    const QString theme = QString::fromLatin1(name.theme);
    // Newer themes ship many icons in their symbolic form only.
    for (const QString& candidate : {theme + QStringLiteral("-symbolic"), theme}) {
        if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
    }
    static const bool registered = (registerBundledIcons(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/session-icons/%1.svg").arg(QLatin1String(name.bundled)));
}

// Draws the icon's shape in one colour, at whatever size and pixel ratio is asked for.
class TintedIconEngine final : public QIconEngine {
public:
    TintedIconEngine(QIcon base, QColor colour) : base_(std::move(base)), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap = base_.pixmap(size, scale, QIcon::Normal, state);
        if (pixmap.isNull()) return pixmap;
        QColor colour = colour_;
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return base_.actualSize(size, mode, state);
    }
    QIconEngine* clone() const override { return new TintedIconEngine(base_, colour_); }
    QString key() const override { return QStringLiteral("session-tinted"); }

private:
    QIcon base_;
    QColor colour_;
};

}  // namespace

QIcon icon(Symbol symbol, const QColor& colour) {
    QIcon base = themed(symbol);
    if (!colour.isValid()) return base;
    return QIcon(new TintedIconEngine(std::move(base), colour));
}

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QColor warning(const QPalette& palette) {
    const bool darkWindow = palette.color(QPalette::Window).lightnessF() < 0.5;
    return darkWindow ? QColor(0xff, 0xa6, 0x2b) : QColor(0xc7, 0x5c, 0x00);
}

}  // namespace SessionIcons
