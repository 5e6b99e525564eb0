#include "SoftwareVersion.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr qsizetype maximumComponents = 4;
constexpr qsizetype maximumDigits = 9;  // Always fits an unsigned.

}  // namespace

std::optional<SoftwareVersion> SoftwareVersion::parse(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() > maximumComponents) return std::nullopt;
    std::vector<unsigned> components;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > maximumDigits) return std::nullopt;
        unsigned value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c.unicode() - u'0');
        }
        components.push_back(value);
    }
    return SoftwareVersion(std::move(components), text);
}

std::strong_ordering operator<=>(const SoftwareVersion& a, const SoftwareVersion& b) {
    const size_t count = std::max(a.components_.size(), b.components_.size());
    for (size_t i = 0; i < count; ++i) {
        const unsigned left = i < a.components_.size() ? a.components_[i] : 0;
        const unsigned right = i < b.components_.size() ? b.components_[i] : 0;
        if (left != right) return left <=> right;
    }
    return std::strong_ordering::equal;
}
