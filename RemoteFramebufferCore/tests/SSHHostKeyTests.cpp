#include "SSH/SSHHostKey.h"
#include "SSH/SSHKnownHosts.h"

#include <gtest/gtest.h>

namespace {

// Generated with ssh-keygen; `ssh-keygen -lf` prints the fingerprint below.
const char* const ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILl/c+dzNccvyrtXBLNW191EUNUq7v1NCWW+uU5Ww7hY";
const char* const ed25519Fingerprint = "SHA256:uYCYAhIPNF+yIwnOnoftJRbgw4WvCQygEs2dLGaB3To";

}  // namespace

TEST(SSHHostKey, NormalisesToAlgorithmAndBlob) {
    const SSHHostKey plain(ed25519);
    const SSHHostKey commented(std::string(ed25519) + " user@example");
    const SSHHostKey spaced(std::string("  ssh-ed25519   ") + SSHHostKey(ed25519).encodedKey() + "  other comment");
    EXPECT_EQ(plain, commented);
    EXPECT_EQ(plain, spaced);
    EXPECT_EQ(plain.openSSH(), ed25519);
    EXPECT_EQ(plain.algorithm(), "ssh-ed25519");
    EXPECT_EQ(std::hash<SSHHostKey>{}(plain), std::hash<SSHHostKey>{}(commented));

    const SSHHostKey single(" \tssh-ed25519\r\n");
    EXPECT_EQ(single.openSSH(), "ssh-ed25519");
    EXPECT_EQ(single.encodedKey(), "");
    EXPECT_EQ(SSHHostKey("").algorithm(), "");
}

TEST(SSHHostKey, FingerprintIsOpenSSHsSHA256FormWithoutPadding) {
    EXPECT_EQ(SSHHostKey(ed25519).fingerprint(), ed25519Fingerprint);
    for (const char* bad : {"ssh-ed25519", "ssh-ed25519 not*base64", "ssh-ed25519 AAAAC3N", "ssh-ed25519 ====",
                            "ssh-ed25519 AA=A"}) {
        EXPECT_EQ(SSHHostKey(bad).fingerprint(), std::nullopt) << bad;
    }
    EXPECT_TRUE(SSHHostKey("x YQ==").fingerprint().has_value());  // one byte, padded
}

TEST(SSHKnownHosts, PinsPerLowercasedHostAndPort) {
    EXPECT_EQ(SSHKnownHosts::key("Gateway.Example", 22), "gateway.example:22");
    EXPECT_EQ(SSHKnownHosts::key("fe80::1", 22), "fe80::1:22");

    SSHKnownHosts record;
    const SSHHostKey key(ed25519);
    const SSHHostKey other("ssh-ed25519 YQ==");
    EXPECT_EQ(record.verdict(key, "gateway.example", 22), SSHHostKeyVerdict::unknown());
    record.remember(key, "Gateway.Example", 22);
    EXPECT_EQ(record.verdict(key, "gateway.example", 22), SSHHostKeyVerdict::trusted());
    EXPECT_TRUE(record.verdict(key, "gateway.example", 22).isAutomaticallyTrusted());
    EXPECT_EQ(record.verdict(key, "gateway.example", 2222), SSHHostKeyVerdict::unknown());
    EXPECT_EQ(record.verdict(other, "GATEWAY.example", 22), SSHHostKeyVerdict::changed(key));

    record.remember(other, "gateway.example", 22);
    EXPECT_EQ(record.hostKey("gateway.example", 22), other);
    EXPECT_TRUE(record.forget("gateway.example", 22));
    EXPECT_FALSE(record.forget("gateway.example", 22));
}
