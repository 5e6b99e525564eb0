#pragma once

#include <QString>

#include <compare>
#include <optional>
#include <vector>

// A release version of dotted numeric components ("1", "0.2", "1.10.3"). Missing trailing
// components count as zero, so "1.2" and "1.2.0" are the same version. Anything else — letters,
// signs, empty components, more than four components, components of more than nine digits — is
// not a version; the updater never guesses an order for it.
class SoftwareVersion {
public:
    static std::optional<SoftwareVersion> parse(const QString& text);

    QString toString() const { return text_; }

    friend std::strong_ordering operator<=>(const SoftwareVersion& a, const SoftwareVersion& b);
    friend bool operator==(const SoftwareVersion& a, const SoftwareVersion& b) { return (a <=> b) == 0; }

private:
    SoftwareVersion(std::vector<unsigned> components, QString text)
        : components_(std::move(components)), text_(std::move(text)) {}

    std::vector<unsigned> components_;
    QString text_;
};
