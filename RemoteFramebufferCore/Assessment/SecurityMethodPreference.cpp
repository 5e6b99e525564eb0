#include "Assessment/SecurityMethodPreference.h"

#include <algorithm>
#include <array>

namespace SecurityMethodPreference {

std::optional<VNCSecurityMethod> choose(const std::vector<VNCSecurityMethod>& offered, bool hasUsername) {
    using M = VNCSecurityMethod;
    const auto offers = [&](M method) { return std::find(offered.begin(), offered.end(), method) != offered.end(); };
    if (offers(M::noAuthentication)) return M::noAuthentication;

    static constexpr std::array withoutUsername{M::vnc, M::appleRemoteDesktop, M::ultraVNCMSLogonII};
    static constexpr std::array withUsername{M::appleRemoteDesktop, M::ultraVNCMSLogonII, M::vnc};
    for (M method : hasUsername ? withUsername : withoutUsername)
        if (offers(method)) return method;
    return std::nullopt;
}

}  // namespace SecurityMethodPreference
