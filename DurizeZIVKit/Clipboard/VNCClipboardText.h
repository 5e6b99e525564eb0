#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Local text (UTF-8) as the ISO Latin-1 bytes of ClientCutText: line ends become CR LF, typographic
// dashes, quotes and the ellipsis become their ASCII forms, and every other character outside
// Latin-1 becomes one "?". A malformed UTF-8 sequence counts as one such character.
std::vector<uint8_t> clientCutTextBytes(std::string_view text);
