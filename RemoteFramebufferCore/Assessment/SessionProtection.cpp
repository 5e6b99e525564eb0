/*
 * Works out, once and in the constructor, how well a connected session is protected, from the
 * sign-in method the engine negotiated and whether the session runs through an SSH tunnel. The
 * tunnel is judged first and decides everything. Otherwise the method, or its absence, picks a
 * level, a headline and a detail text. Every detail except the tunnelled and the TLS ones ends
 * with the shared closing paragraph, and two methods share one headline. The header's accessors
 * only read what is stored here.
 */
#include "Assessment/SessionProtection.h"

namespace {

// Appended after a blank line, so every detail that uses it keeps the "paragraphs separated by a
// blank line" form that detail() promises.
const std::string closing =
    "RFB itself is never encrypted. Everything on the remote screen, everything you type, and anything you copy "
    "and paste crosses the network in the clear, whichever way you signed in.\n\nReaching this server through an "
    "SSH tunnel would protect all of it. Edit the connection and choose “SSH tunnel”.";

const std::string notSentHeadline = "Not encrypted — the password was not sent";

}  // namespace

SessionProtection::SessionProtection(std::optional<VNCSecurityMethod> method, bool isTunnelled)
    : method_(method), isTunnelled_(isTunnelled) {
    // Checked before the method so the tunnel wins whatever the sign-in was: even noAuthentication
    // inside a tunnel gets Level::tunnelled. That is the only level for which isWarning() returns
    // false.
    if (isTunnelled) {
        level_ = Level::tunnelled;
        headline_ = "Encrypted by SSH";
        detail_ = "This whole session travels inside the SSH tunnel, so the screen, what you type, and the password "
                  "used to sign in to the remote screen are all protected by SSH.";
        return;
    }
    // An unrecorded method counts as unencrypted rather than credentialsExposed, because nothing
    // is known about what the sign-in revealed.
    if (!method) {
        level_ = Level::unencrypted;
        headline_ = "Not encrypted";
        detail_ = "How this session signed in is not known.\n\n" + closing;
        return;
    }
    // Each case returns, so control reaches the lines after the switch only when the enum holds a
    // value that no case names.
    switch (*method) {
    case VNCSecurityMethod::veNCrypt:
        level_ = Level::encrypted;
        headline_ = "Encrypted with TLS";
        detail_ = "VeNCrypt negotiated a TLS tunnel, and everything after the sign-in travels inside it: the screen, "
                  "everything typed, and anything copied and pasted.\n\nThe server’s certificate was verified "
                  "against this system’s trust store and checked against the name that was connected to, so this "
                  "is protected against someone in the network path and not only against someone listening.";
        return;
    case VNCSecurityMethod::vnc:
        level_ = Level::unencrypted;
        headline_ = notSentHeadline;
        detail_ = "VNC authentication is challenge-response: the server sent a challenge, this client answered it, "
                  "and the password itself never crossed the network. That is the one good thing about this "
                  "connection.\n\n" +
                  closing;
        return;
    case VNCSecurityMethod::appleRemoteDesktop:
        level_ = Level::unencrypted;
        headline_ = notSentHeadline;
        detail_ = "Apple Remote Desktop authentication agreed a key first and sent the credentials under it, so the "
                  "password did not cross the network in a form that can simply be read off. How strong that key "
                  "is depends on the server, which chooses its size.\n\n" +
                  closing;
        return;
    // credentialsExposed is used for the two methods where the credentials can be read, or where
    // none were needed at all.
    case VNCSecurityMethod::ultraVNCMSLogonII:
        level_ = Level::credentialsExposed;
        headline_ = "Not encrypted — your password is recoverable";
        detail_ = "MS-Logon II signed you in with a Windows account. It encrypts the user name and password with a "
                  "key agreed by a Diffie-Hellman exchange whose modulus is eight bytes, and a 64-bit discrete log "
                  "is not a meaningful obstacle — so anyone who recorded this connection can read both in "
                  "plaintext. If that account is used anywhere else, it should be treated as known.\n\n" +
                  closing;
        return;
    case VNCSecurityMethod::noAuthentication:
        level_ = Level::credentialsExposed;
        headline_ = "Not encrypted — no password was required";
        detail_ = "This server asked for no authentication at all, so anyone who can reach it can connect to it.\n\n" +
                  closing;
        return;
    }
    // A method added to the engine but not yet assessed: say only what is certain.
    level_ = Level::unencrypted;
    // These are the same texts as the no-method case, so the two assessments compare equal in
    // everything but method_.
    headline_ = "Not encrypted";
    detail_ = "How this session signed in is not known.\n\n" + closing;
}
