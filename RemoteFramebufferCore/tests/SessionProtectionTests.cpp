/*
 * Checks how SessionProtection grades a session from its sign-in method and whether it runs inside
 * an SSH tunnel. Each Case pairs a method, or none, with the level, headline and detail expected
 * without a tunnel. The parameterised suite runs every case twice. Without a tunnel, every result
 * must be a warning. With a tunnel, the method no longer changes the level or the text. A separate
 * test shows that two methods sharing a headline still compare unequal.
 */
#include <gtest/gtest.h>

#include "Assessment/SessionProtection.h"

namespace {

using M = VNCSecurityMethod;
using Level = SessionProtection::Level;

// Shared tail, appended after a blank line to every detail text below except the VeNCrypt one.
const std::string closing =
    "RFB itself is never encrypted. Everything on the remote screen, everything you type, and anything you copy "
    "and paste crosses the network in the clear, whichever way you signed in.\n\nReaching this server through an "
    "SSH tunnel would protect all of it. Edit the connection and choose “SSH tunnel”.";

// One expected assessment; a null method stands for a sign-in that is not known.
struct Case {
    std::optional<M> method;
    Level level;
    std::string headline;
    std::string detail;
};

class Assessment : public testing::TestWithParam<Case> {};

// Without a tunnel every listed case expects isWarning, the TLS one included. Comparing against a
// freshly built value shows the assessment depends only on its two constructor arguments.
TEST_P(Assessment, WithoutATunnel) {
    const SessionProtection protection(GetParam().method, false);
    EXPECT_EQ(protection.level(), GetParam().level);
    EXPECT_EQ(protection.headline(), GetParam().headline);
    EXPECT_EQ(protection.detail(), GetParam().detail);
    EXPECT_TRUE(protection.isWarning());
    EXPECT_EQ(protection.method(), GetParam().method);
    EXPECT_FALSE(protection.isTunnelled());
    EXPECT_EQ(protection, SessionProtection(GetParam().method, false));
}

// With a tunnel the level, headline and detail are the same for every method. The value still
// differs from the untunnelled one, so the tunnel flag takes part in equality.
TEST_P(Assessment, ATunnelProtectsWhateverTheMethod) {
    const SessionProtection protection(GetParam().method, true);
    EXPECT_EQ(protection.level(), Level::tunnelled);
    EXPECT_EQ(protection.headline(), "Encrypted by SSH");
    EXPECT_EQ(protection.detail(),
              "This whole session travels inside the SSH tunnel, so the screen, what you type, and the password used "
              "to sign in to the remote screen are all protected by SSH.");
    EXPECT_FALSE(protection.isWarning());
    EXPECT_NE(protection, SessionProtection(GetParam().method, false));
}

// Six cases: each shown method plus std::nullopt, with levels spanning encrypted, unencrypted and
// credentialsExposed.
INSTANTIATE_TEST_SUITE_P(
    EveryMethod, Assessment,
    testing::Values(
        Case{M::veNCrypt, Level::encrypted, "Encrypted with TLS",
             "VeNCrypt negotiated a TLS tunnel, and everything after the sign-in travels inside it: the screen, "
             "everything typed, and anything copied and pasted.\n\nThe server’s certificate was verified against "
             "this system’s trust store and checked against the name that was connected to, so this is protected "
             "against someone in the network path and not only against someone listening."},
        Case{M::vnc, Level::unencrypted, "Not encrypted — the password was not sent",
             "VNC authentication is challenge-response: the server sent a challenge, this client answered it, and "
             "the password itself never crossed the network. That is the one good thing about this connection.\n\n" +
                 closing},
        Case{M::appleRemoteDesktop, Level::unencrypted, "Not encrypted — the password was not sent",
             "Apple Remote Desktop authentication agreed a key first and sent the credentials under it, so the "
             "password did not cross the network in a form that can simply be read off. How strong that key is "
             "depends on the server, which chooses its size.\n\n" +
                 closing},
        Case{M::ultraVNCMSLogonII, Level::credentialsExposed, "Not encrypted — your password is recoverable",
             "MS-Logon II signed you in with a Windows account. It encrypts the user name and password with a key "
             "agreed by a Diffie-Hellman exchange whose modulus is eight bytes, and a 64-bit discrete log is not a "
             "meaningful obstacle — so anyone who recorded this connection can read both in plaintext. If that "
             "account is used anywhere else, it should be treated as known.\n\n" +
                 closing},
        Case{M::noAuthentication, Level::credentialsExposed, "Not encrypted — no password was required",
             "This server asked for no authentication at all, so anyone who can reach it can connect to it.\n\n" +
                 closing},
        Case{std::nullopt, Level::unencrypted, "Not encrypted",
             "How this session signed in is not known.\n\n" + closing}));

// These two unencrypted methods share a headline yet compare unequal, tunnelled or not. Equality
// therefore has to compare the method itself, not only the displayed text.
TEST(SessionProtectionEquality, SharedHeadlinesStillDiffer) {
    EXPECT_NE(SessionProtection(M::vnc, false), SessionProtection(M::appleRemoteDesktop, false));
    EXPECT_EQ(SessionProtection(M::vnc, false).headline(), SessionProtection(M::appleRemoteDesktop, false).headline());
    EXPECT_NE(SessionProtection(M::vnc, true), SessionProtection(M::appleRemoteDesktop, true));
}

}  // namespace
