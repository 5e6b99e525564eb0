#include "Assessment/EncodingCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace EncodingCatalogue {

std::optional<std::string> name(int32_t encoding) {
    if (encoding >= -32 && encoding <= -23) return "JPEG quality level (pseudo)";
    if (encoding >= -256 && encoding <= -247) return "compression level (pseudo)";
    if (encoding >= -512 && encoding <= -412) return "JPEG fine-grained quality level (pseudo)";
    if (encoding >= -768 && encoding <= -763) return "JPEG subsampling level (pseudo)";
    switch (encoding) {
    case 0: return "Raw";
    case 1: return "CopyRect";
    case 2: return "RRE";
    case 4: return "CoRRE";
    case 5: return "Hextile";
    case 6: return "zlib";
    case 7: return "Tight";
    case 8: return "zlibhex";
    case 9: return "Ultra";
    case 10: return "Ultra2";
    case 15: return "TRLE";
    case 16: return "ZRLE";
    case 17: return "Hitachi ZYWRLE";
    case 20: return "H.264";
    case 21: return "JPEG";
    case 22: return "JRLE";
    case 50: return "Open H.264";
    case -223: return "DesktopSize (pseudo)";
    case -224: return "LastRect (pseudo)";
    case -225: return "PointerPos (pseudo)";
    case -239: return "Cursor (pseudo)";
    case -240: return "X Cursor (pseudo)";
    case -257: return "QEMU Pointer Motion Change (pseudo)";
    case -258: return "QEMU Extended Key Event (pseudo)";
    case -259: return "QEMU Audio (pseudo)";
    case -260: return "Tight PNG";
    case -261: return "QEMU LED State (pseudo)";
    case -305: return "gii (pseudo)";
    case -306: return "popa (pseudo)";
    case -307: return "DesktopName (pseudo)";
    case -308: return "ExtendedDesktopSize (pseudo)";
    case -309: return "xvp (pseudo)";
    case -310: return "OLIVE Call Control (pseudo)";
    case -311: return "ClientRedirect (pseudo)";
    case -312: return "Fence (pseudo)";
    case -313: return "ContinuousUpdates (pseudo)";
    case -314: return "Cursor With Alpha (pseudo)";
    case -316: return "ExtendedMouseButtons (pseudo)";
    case -317: return "Tight Encoding Without Zlib (pseudo)";
    case -1063131698: return "Extended Clipboard (pseudo)";  // 0xC0A1E5CE
    default: return std::nullopt;
    }
}

std::string describe(int32_t encoding) {
    const auto named = name(encoding);
    return std::to_string(encoding) + (named ? " (" + *named + ")" : " (not recognised)");
}

bool isPicture(int32_t encoding) { return encoding >= 0; }

namespace {

// Totals are kept in 128 bits, so that no set of 64-bit counts can overflow them.
using Total = __int128;

std::string decimal(Total value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        const int digit = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
        value /= 10;
    }
    return negative ? "-" + digits : digits;
}

}  // namespace

std::string summarise(const std::map<int32_t, int64_t>& rectanglesByEncoding) {
    std::vector<std::pair<int32_t, int64_t>> kept;
    Total total = 0;
    for (const auto& [encoding, count] : rectanglesByEncoding) {
        if (!isPicture(encoding)) continue;
        kept.emplace_back(encoding, count);
        total += count;
    }
    if (total < 1) return "No picture rectangles have arrived yet.";

    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });

    std::string report = decimal(total) + " picture rectangles: ";
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto [encoding, count] = kept[i];
        if (i > 0) report += ", ";
        report += describe(encoding) + " " + std::to_string(count);
        const double share = static_cast<double>(count) / static_cast<double>(total) * 100.0;
        if (count > 0 && share < 0.5) {
            report += " (<1%)";
        } else {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.0f", share);
            report += std::string(" (") + percent + "%)";
        }
    }

    const auto raw = rectanglesByEncoding.find(0);
    const Total rawCount = raw == rectanglesByEncoding.end() ? 0 : raw->second;
    if (rawCount == total)
        report += "\n\nEVERY rectangle came as Raw. The server did not use any of the encodings this client asked "
                  "for, so each frame is several times larger on the wire than it needed to be.";
    else if (2 * rawCount > total)
        report += "\n\nMost of this session came as Raw, which is the fallback every client must accept. A first "
                  "full-screen update is often Raw; a session that stays mostly Raw is one whose encoding "
                  "preferences were not honoured.";
    return report;
}

std::string summarise(const std::map<int32_t, uint64_t>& rectanglesByEncoding) {
    std::map<int32_t, int64_t> counts;
    for (const auto& [encoding, count] : rectanglesByEncoding)
        counts[encoding] = static_cast<int64_t>(std::min<uint64_t>(count, std::numeric_limits<int64_t>::max()));
    return summarise(counts);
}

}  // namespace EncodingCatalogue
