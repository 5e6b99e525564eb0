#include "VNCQtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

VNCQtClipboard::VNCQtClipboard(QObject* parent) : QObject(parent) {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { changeCount_.fetch_add(1, std::memory_order_acq_rel); });
}

std::optional<std::string> VNCQtClipboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void VNCQtClipboard::setText(const std::string& text) {
    // Qt reports the change synchronously, so the count read right after this call is this write's.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}
