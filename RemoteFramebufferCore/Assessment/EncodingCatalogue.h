#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Names of RFB encodings and pseudo-encodings, and a short report of which encodings a session's
// rectangles came in. Stateless; any thread.
namespace EncodingCatalogue {

std::optional<std::string> name(int32_t encoding);
// "16 (ZRLE)", "-223 (DesktopSize (pseudo))", "3 (not recognised)".
std::string describe(int32_t encoding);
// Real encodings are the non-negative numbers, named or not; negative ones are pseudo-encodings.
bool isPicture(int32_t encoding);

// From a map of encoding number to rectangle count, such as "1000 picture rectangles: 16 (ZRLE)
// 997 (100%), 0 (Raw) 3 (<1%)", with a closing paragraph when most of the session came as Raw.
std::string summarise(const std::map<int32_t, int64_t>& rectanglesByEncoding);
// The engine's counts, which are unsigned.
std::string summarise(const std::map<int32_t, uint64_t>& rectanglesByEncoding);

}  // namespace EncodingCatalogue
