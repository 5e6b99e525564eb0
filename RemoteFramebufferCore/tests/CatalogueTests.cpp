/*
 * Tests three things: the tables that turn security-type and encoding numbers into names and
 * user-facing text, the summary of a session's rectangle counts, and the rule that picks a
 * security method from a server's offer. Each test runs a table of cases through one function, so
 * covering a new number means adding one row.
 */
#include <gtest/gtest.h>

#include "Assessment/EncodingCatalogue.h"
#include "Assessment/SecurityMethodPreference.h"
#include "Assessment/SecurityTypeCatalogue.h"

namespace {

TEST(SecurityTypeCatalogue, NamesEveryListedTypeAndNoOther) {
    const std::map<uint32_t, std::string> names{
        {0, "Invalid"},
        {1, "None"},
        {2, "VNC authentication"},
        {5, "RSA-AES"},
        {6, "RSA-AES, handshake only"},
        {13, "RSA-AES two-step"},
        {16, "Tight"},
        {17, "UltraVNC marker"},
        {18, "TLS"},
        {19, "VeNCrypt"},
        {20, "SASL"},
        {21, "MD5 hash"},
        {22, "xvp"},
        {30, "Apple Remote Desktop"},
        {112, "UltraVNC MS-Logon I"},
        {113, "UltraVNC MS-Logon II"},
        {114, "UltraVNC SecureVNC plugin"},
        {115, "UltraVNC SecureVNC plugin, newer"},
        {118, "UltraVNC MS-Logon III"},
        {129, "RSA-AES-256"},
        {130, "RSA-AES-256, handshake only"},
        {133, "RSA-AES-256 two-step"},
    };
    // Scanning 0 to 299 against the map means a name given to any unlisted type fails, not just
    // wrong names for listed ones; 4294967295 then checks the top of the 32-bit range.
    for (uint32_t type = 0; type < 300; ++type) {
        const auto found = names.find(type);
        EXPECT_EQ(SecurityTypeCatalogue::name(type),
                  found == names.end() ? std::nullopt : std::optional<std::string>(found->second))
            << type;
    }
    EXPECT_EQ(SecurityTypeCatalogue::name(4294967295u), std::nullopt);
    EXPECT_EQ(SecurityTypeCatalogue::describe(30), "30 (Apple Remote Desktop)");
    // Any number without a name still keeps its digits in front, followed by "not recognised".
    EXPECT_EQ(SecurityTypeCatalogue::describe(7), "7 (not recognised)");
    EXPECT_EQ(SecurityTypeCatalogue::describe(4294967295u), "4294967295 (not recognised)");
}

TEST(SecurityTypeCatalogue, ExplainsARefusal) {
    const std::string lead = "This server offers only ways of signing in that this client does not support: ";
    const std::string secureVNC =
        "\n\nSecureVNC is an encryption plugin for UltraVNC, and this client does not implement it. A server "
        "configured to require it cannot be reached from a Linux computer by this app.";
    const std::string msLogonIII =
        "\n\nMS-Logon III is UltraVNC’s newer Windows sign-in, and its encryption is not documented anywhere this "
        "client can use, so the client cannot implement it. If you administer the server, enable MS-Logon II (“New "
        "MS-Logon”), which this client does support.";
    const std::string marker = "\n\nType 17 marks the server as UltraVNC; it is not a way of signing in on its own.";

    // An empty offer gets its own sentence. Otherwise every offered type is listed in the order
    // given, duplicates included. Notes follow in a fixed order (SecureVNC, then MS-Logon III,
    // then the marker), whatever order the types came in. 114 and 115 together get one SecureVNC
    // note. The MS-Logon III note is left out when 113 is also offered. The marker note appears
    // only when 17 is offered.
    const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases{
        {{}, "This server and this client could not agree on how to sign in."},
        {{17, 118}, lead + "17 (UltraVNC marker), 118 (UltraVNC MS-Logon III)." + msLogonIII + marker},
        {{114, 115}, lead + "114 (UltraVNC SecureVNC plugin), 115 (UltraVNC SecureVNC plugin, newer)." + secureVNC},
        {{115}, lead + "115 (UltraVNC SecureVNC plugin, newer)." + secureVNC},
        {{113, 118}, lead + "113 (UltraVNC MS-Logon II), 118 (UltraVNC MS-Logon III)."},
        {{200}, lead + "200 (not recognised)."},
        {{118, 17, 114}, lead + "118 (UltraVNC MS-Logon III), 17 (UltraVNC marker), 114 (UltraVNC SecureVNC plugin)." +
                             secureVNC + msLogonIII + marker},
        {{5, 5}, lead + "5 (RSA-AES), 5 (RSA-AES)."},
    };
    for (const auto& [offered, text] : cases) EXPECT_EQ(SecurityTypeCatalogue::explainRefusal(offered), text);
}

TEST(SecurityMethodPreference, ChoosesByTheApplicationsOrder) {
    using M = VNCSecurityMethod;
    struct Case {
        std::vector<M> offered;
        bool hasUsername;
        std::optional<M> chosen;
    };
    // Traced from the table: noAuthentication beats vnc even when vnc comes first. With a
    // username, appleRemoteDesktop or ultraVNCMSLogonII beats vnc; without one, vnc wins, yet
    // appleRemoteDesktop is still taken over MS-Logon II when vnc is absent. veNCrypt is never
    // chosen, so an offer of only veNCrypt, or nothing, gives nullopt.
    const Case cases[] = {
        {{M::vnc, M::noAuthentication}, false, M::noAuthentication},
        {{M::vnc, M::noAuthentication}, true, M::noAuthentication},
        {{M::vnc, M::appleRemoteDesktop}, false, M::vnc},
        {{M::vnc, M::appleRemoteDesktop}, true, M::appleRemoteDesktop},
        {{M::ultraVNCMSLogonII, M::vnc}, true, M::ultraVNCMSLogonII},
        {{M::ultraVNCMSLogonII, M::vnc}, false, M::vnc},
        {{M::ultraVNCMSLogonII, M::appleRemoteDesktop}, false, M::appleRemoteDesktop},
        {{M::veNCrypt}, false, std::nullopt},
        {{M::veNCrypt}, true, std::nullopt},
        {{M::veNCrypt, M::vnc}, false, M::vnc},
        {{}, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SecurityMethodPreference::choose(c.offered, c.hasUsername), c.chosen);
}

TEST(EncodingCatalogue, NamesEncodingsAndRanges) {
    // Checks the edges of each named range: -23 to -32, -247 to -256, -412 to -512 and -763 to
    // -768 each share one name, and the number just outside each end gives nullopt. The last value
    // is cast because encodings are signed 32-bit numbers.
    const std::vector<std::pair<int32_t, std::optional<std::string>>> cases{
        {0, "Raw"},
        {1, "CopyRect"},
        {3, std::nullopt},
        {16, "ZRLE"},
        {50, "Open H.264"},
        {-22, std::nullopt},
        {-23, "JPEG quality level (pseudo)"},
        {-32, "JPEG quality level (pseudo)"},
        {-33, std::nullopt},
        {-223, "DesktopSize (pseudo)"},
        {-246, std::nullopt},
        {-247, "compression level (pseudo)"},
        {-256, "compression level (pseudo)"},
        {-260, "Tight PNG"},
        {-315, std::nullopt},
        {-411, std::nullopt},
        {-412, "JPEG fine-grained quality level (pseudo)"},
        {-512, "JPEG fine-grained quality level (pseudo)"},
        {-513, std::nullopt},
        {-763, "JPEG subsampling level (pseudo)"},
        {-768, "JPEG subsampling level (pseudo)"},
        {-769, std::nullopt},
        {static_cast<int32_t>(0xC0A1E5CEu), "Extended Clipboard (pseudo)"},
    };
    for (const auto& [encoding, name] : cases) EXPECT_EQ(EncodingCatalogue::name(encoding), name) << encoding;

    EXPECT_EQ(EncodingCatalogue::describe(16), "16 (ZRLE)");
    EXPECT_EQ(EncodingCatalogue::describe(-223), "-223 (DesktopSize (pseudo))");
    EXPECT_EQ(EncodingCatalogue::describe(3), "3 (not recognised)");
    // isPicture does not follow the name table: the unnamed 3 counts as a picture, and the named
    // -260 does not.
    EXPECT_TRUE(EncodingCatalogue::isPicture(0));
    EXPECT_TRUE(EncodingCatalogue::isPicture(3));
    EXPECT_FALSE(EncodingCatalogue::isPicture(-260));
}

TEST(EncodingCatalogue, SummarisesARectangleReport) {
    const std::string every =
        "\n\nEVERY rectangle came as Raw. The server did not use any of the encodings this client asked for, so "
        "each frame is several times larger on the wire than it needed to be.";
    const std::string most =
        "\n\nMost of this session came as Raw, which is the fallback every client must accept. A first full-screen "
        "update is often Raw; a session that stays mostly Raw is one whose encoding preferences were not honoured.";
    // Only picture encodings enter the total, so a report of only pseudo-encodings such as -223,
    // or of zero counts, reads as empty. Once the total is nonzero, zero counts are listed too.
    // Lines run from largest count down, and equal counts go by encoding number (0 before 16 at 2
    // each). The Raw note "every" appears at 10 of 10. The note "most" appears at 3 of 5, but not
    // at exactly half (2 of 4).
    const std::vector<std::pair<std::map<int32_t, int64_t>, std::string>> cases{
        {{}, "No picture rectangles have arrived yet."},
        {{{-223, 4}, {-239, 1}}, "No picture rectangles have arrived yet."},
        {{{16, 0}}, "No picture rectangles have arrived yet."},
        {{{0, 10}}, "10 picture rectangles: 0 (Raw) 10 (100%)" + every},
        {{{16, 2}, {0, 2}}, "4 picture rectangles: 0 (Raw) 2 (50%), 16 (ZRLE) 2 (50%)"},
        {{{0, 3}, {16, 2}}, "5 picture rectangles: 0 (Raw) 3 (60%), 16 (ZRLE) 2 (40%)" + most},
        {{{0, 3}, {16, 997}, {-223, 1}}, "1000 picture rectangles: 16 (ZRLE) 997 (100%), 0 (Raw) 3 (<1%)"},
        {{{16, 299}, {5, 1}}, "300 picture rectangles: 16 (ZRLE) 299 (100%), 5 (Hextile) 1 (<1%)"},
        {{{16, 199}, {5, 1}}, "200 picture rectangles: 16 (ZRLE) 199 (100%), 5 (Hextile) 1 (0%)"},
        {{{16, 412}, {1, 61}, {7, 0}}, "473 picture rectangles: 16 (ZRLE) 412 (87%), 1 (CopyRect) 61 (13%), 7 (Tight) 0 (0%)"},
        {{{3, 1}}, "1 picture rectangles: 3 (not recognised) 1 (100%)"},
    };
    for (const auto& [report, text] : cases) EXPECT_EQ(EncodingCatalogue::summarise(report), text);

    // The engine's unsigned counts give the same report.
    const std::map<int32_t, uint64_t> engineCounts{{0, 3}, {16, 997}, {-223, 1}};
    EXPECT_EQ(EncodingCatalogue::summarise(engineCounts),
              "1000 picture rectangles: 16 (ZRLE) 997 (100%), 0 (Raw) 3 (<1%)");
    // The printed counts show each count clamped to 9223372036854775807 (the largest int64). The
    // two clamped counts sum to 18446744073709551614, more than an int64 holds, so the total is
    // kept in an unsigned or wider type.
    const std::map<int32_t, uint64_t> huge{{0, UINT64_MAX}, {16, UINT64_MAX}};
    EXPECT_EQ(EncodingCatalogue::summarise(huge),
              "18446744073709551614 picture rectangles: 0 (Raw) 9223372036854775807 (50%), 16 (ZRLE) "
              "9223372036854775807 (50%)");
}

}  // namespace
