/*
 * Decides whether an SSH server's host key is accepted. A key with no fingerprint is rejected
 * first. Otherwise the key is checked against a fresh load of the known-hosts record, and the
 * decide callback is asked only when there is no matching pin. Trusting and remembering a key
 * writes the updated record back to the file.
 */
#include "SSH/SSHHostKeyPolicy.h"

SSHHostKeyPolicy::Acceptance SSHHostKeyPolicy::evaluate(const std::string& host, uint16_t port,
                                                        const std::string& presentedOpenSSH) const {
    const SSHHostKey presented(presentedOpenSSH);
    if (!presented.fingerprint()) return Acceptance::unreadable;

    // The record is reloaded for every evaluation. A load failure propagates before decide is
    // called. Without a file, an empty record makes every key unknown.
    SSHKnownHosts record = knownHosts ? knownHosts->load() : SSHKnownHosts();
    const auto verdict = record.verdict(presented, host, port);
    if (verdict.isAutomaticallyTrusted()) return Acceptance::accepted;

    // With no callback, every unknown or changed key is refused.
    const SSHTrustDecision decision =
        decide ? decide(SSHHostKeyChallenge{host, port, presented, verdict}) : SSHTrustDecision::refuse;
    switch (decision) {
    case SSHTrustDecision::trustAndRemember:
        if (knownHosts) {
            // remember replaces any key already pinned for this host and port, so trusting a
            // changed key overwrites the old pin.
            record.remember(presented, host, port);
            try {
                knownHosts->save(record);
            } catch (...) {
                // The connection goes on; the key is simply not remembered.
            }
        }
        return Acceptance::accepted;
    case SSHTrustDecision::trustOnce: return Acceptance::accepted;
    case SSHTrustDecision::refuse: return Acceptance::refused;
    }
    return Acceptance::refused;
}
