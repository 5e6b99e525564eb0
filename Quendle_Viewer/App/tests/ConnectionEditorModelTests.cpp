#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ConnectionEditorModel.h"

namespace {

using Kind = ConnectionEditorModel::Kind;
using Change = ConnectionStore::Secrets::Change;

ConnectionStore::SecretReads reads(CredentialRead password, CredentialRead username, CredentialRead sshPassword) {
    ConnectionStore::SecretReads result;
    result.password = std::move(password);
    result.username = std::move(username);
    result.sshPassword = std::move(sshPassword);
    return result;
}

StoredConnection tunnelConnection() {
    return StoredConnection(UUID::make(), "Studio", ConnectionRoute::sshTunnel("gate", 2222, "me", "127.0.0.1", 5901),
                            false, false, true);
}

bool replaces(const Change& change, const std::optional<std::string>& text) {
    return !change.isUnchanged() && change.text() == text;
}

TEST(ConnectionEditorModel, PortTextIsADecimalFrom0To65535WithAnOptionalPlusAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"0", 0},         {"+5900", 5900},     {"65535", 65535}, {"00080", 80},       {"65536", std::nullopt},
        {"-1", std::nullopt}, {" 5900", std::nullopt}, {"5900 ", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},  {"++1", std::nullopt},   {"59a0", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"５９００", std::nullopt},  // full-width digits are not decimal text here
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionEditorModel::port(QString::fromUtf8(c.text)), c.port) << c.text;
}

TEST(ConnectionEditorModel, SaveNeedsATrimmedNameAndARouteAndSavesTheNameTrimmedOnly) {
    ConnectionEditorModel model(ConnectionEditorModel::newConnection(), false);
    EXPECT_FALSE(model.canSave());
    model.setHost(QStringLiteral(" host "));
    model.setName(QStringLiteral("   "));
    EXPECT_FALSE(model.canSave()) << "a name of spaces is no name";
    model.setName(QStringLiteral("  Office  "));
    EXPECT_TRUE(model.canSave());
    for (const char* bad : {"65536", "-1", " 5900"}) {
        model.setPortText(QString::fromUtf8(bad));
        EXPECT_FALSE(model.canSave()) << bad;
    }
    model.setPortText(QStringLiteral("+5900"));
    EXPECT_TRUE(model.canSave());

    const StoredConnection saved = model.connectionToSave();
    EXPECT_EQ(saved.name, "Office");
    EXPECT_EQ(saved.route, ConnectionRoute::direct(" host ", 5900)) << "hosts are taken as typed";
    EXPECT_TRUE(saved.scalesToFit);
    EXPECT_TRUE(saved.sharesClipboard);
}

TEST(ConnectionEditorModel, ANewConnectionOffersEachKindsDefaultsAndBuildsEachRoute) {
    ConnectionEditorModel model(ConnectionEditorModel::newConnection(), false);
    EXPECT_EQ(model.title(), QStringLiteral("New Connection"));
    const auto& f = model.fields();
    EXPECT_EQ(f.kind, Kind::direct);
    EXPECT_EQ(f.port, QStringLiteral("5900"));
    EXPECT_EQ(f.repeaterPort, QStringLiteral("5901"));
    EXPECT_EQ(f.listenPort, QStringLiteral("5500"));
    EXPECT_EQ(f.sshPort, QStringLiteral("22"));
    model.setName(QStringLiteral("n"));

    model.setKind(Kind::listen);
    EXPECT_EQ(model.route(), ConnectionRoute::listen(5500));
    model.setKind(Kind::repeaterIdentifier);
    EXPECT_FALSE(model.canSave());
    model.setRepeaterHost(QStringLiteral("rep"));
    model.setIdentifier(QStringLiteral("1234"));
    EXPECT_EQ(model.route(), ConnectionRoute::repeaterIdentifier("rep", 5901, "1234"));
    model.setKind(Kind::repeaterTarget);
    model.setHost(QStringLiteral("target"));
    EXPECT_EQ(model.route(), ConnectionRoute::repeaterTarget("rep", 5901, "target", 5900));
    model.setKind(Kind::sshTunnel);
    model.setSSHHost(QStringLiteral("gate"));
    EXPECT_FALSE(model.canSave()) << "an SSH user name is required";
    model.setSSHUsername(QStringLiteral("me"));
    EXPECT_EQ(model.route(), ConnectionRoute::sshTunnel("gate", 22, "me", "target", 5900));
}

TEST(ConnectionEditorModel, StartsFromTheConnectionsRouteAndWaitsForItsSecrets) {
    const StoredConnection existing = tunnelConnection();
    ConnectionEditorModel model(existing, true);
    EXPECT_EQ(model.title(), QStringLiteral("Edit Connection"));
    const auto& f = model.fields();
    EXPECT_EQ(f.kind, Kind::sshTunnel);
    EXPECT_EQ(f.sshHost, QStringLiteral("gate"));
    EXPECT_EQ(f.sshPort, QStringLiteral("2222"));
    EXPECT_EQ(f.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.port, QStringLiteral("5901"));
    EXPECT_EQ(f.repeaterPort, QStringLiteral("5901"));
    EXPECT_FALSE(model.canSave()) << "saving before the secrets are read could remove them";

    model.applySecretReads(reads(CredentialRead::value("screen"), CredentialRead::absent(), CredentialRead::value("ssh")));
    EXPECT_TRUE(model.canSave());
    EXPECT_EQ(f.password, QStringLiteral("screen"));
    EXPECT_EQ(f.sshPassword, QStringLiteral("ssh"));
    EXPECT_EQ(model.connectionToSave(), existing) << "nothing changed, nothing different saved";
    EXPECT_EQ(model.connectionToSave().id(), existing.id());
}

TEST(ConnectionEditorModel, SecretsToSaveFollowTheSavingRules) {
    ConnectionEditorModel model(tunnelConnection(), true);
    model.applySecretReads(
        reads(CredentialRead::unreadable(), CredentialRead::unreadable(), CredentialRead::unreadable()));
    EXPECT_TRUE(model.showsUnreadableNote());
    EXPECT_EQ(model.passwordPrompt(), QStringLiteral("Saved, but couldn’t be read"));
    EXPECT_EQ(model.sshPasswordPrompt(), QStringLiteral("Saved, but couldn’t be read"));
    // Unreadable and left empty: kept, whatever the kind or the sign-in.
    auto secrets = model.secretsToSave();
    EXPECT_TRUE(secrets.password.isUnchanged());
    EXPECT_TRUE(secrets.username.isUnchanged());
    EXPECT_TRUE(secrets.sshPassword.isUnchanged());

    model.setPassword(QStringLiteral("new"));
    model.setSSHPassword(QStringLiteral("newssh"));
    secrets = model.secretsToSave();
    EXPECT_TRUE(replaces(secrets.password, "new"));
    EXPECT_TRUE(replaces(secrets.sshPassword, "newssh"));

    model.setKind(Kind::direct);
    EXPECT_TRUE(replaces(model.secretsToSave().sshPassword, std::nullopt)) << "only a tunnel keeps an SSH password";

    ConnectionEditorModel readable(tunnelConnection(), true);
    readable.applySecretReads(
        reads(CredentialRead::value("pw"), CredentialRead::value("bob"), CredentialRead::absent()));
    EXPECT_TRUE(replaces(readable.secretsToSave().username, std::nullopt)) << "\"Password\" removes the user name";
    readable.setExpectsUsername(true);
    EXPECT_TRUE(replaces(readable.secretsToSave().username, "bob"));
    readable.setPassword(QString());
    EXPECT_TRUE(replaces(readable.secretsToSave().password, "")) << "an emptied box removes the saved password";
}

TEST(ConnectionEditorModel, TypingBeforeTheKeyringAnswersWinsOverTheAnswer) {
    ConnectionEditorModel model(tunnelConnection(), true);
    model.setPassword(QStringLiteral("typed"));
    model.applySecretReads(reads(CredentialRead::value("saved"), CredentialRead::absent(), CredentialRead::value("s")));
    EXPECT_EQ(model.fields().password, QStringLiteral("typed"));
    EXPECT_EQ(model.fields().sshPassword, QStringLiteral("s"));
}

TEST(ConnectionEditorModel, TextsFollowTheKindAndTheSignIn) {
    ConnectionEditorModel model(ConnectionEditorModel::newConnection(), false);
    EXPECT_EQ(model.helpLine(), QString());
    EXPECT_EQ(model.passwordTitle(), QStringLiteral("Password"));
    EXPECT_EQ(model.passwordPrompt(), QStringLiteral("Leave empty to be asked"));
    EXPECT_EQ(model.signInHelpLines().size(), 4);
    model.setKind(Kind::listen);
    EXPECT_EQ(model.helpLine(), QStringLiteral("The server calls in. Point it at this computer on this port."));
    model.setKind(Kind::repeaterIdentifier);
    EXPECT_EQ(model.helpLine(), QStringLiteral("The server must use the same repeater and the same ID."));
    model.setKind(Kind::sshTunnel);
    EXPECT_EQ(model.helpLine(),
              QStringLiteral("Looked up on the SSH server, so 127.0.0.1 means the SSH server itself."));
    EXPECT_EQ(model.passwordTitle(), QStringLiteral("Screen password"));
    EXPECT_EQ(model.signInHelpLines().at(3),
              QStringLiteral("On an SSH tunnel, the screen password is not the SSH password."));
    EXPECT_EQ(model.signInHelpLines().last(),
              QStringLiteral("Passwords are stored in your keychain, never in the connections file."));
    model.setExpectsUsername(true);
    EXPECT_EQ(model.passwordTitle(), QStringLiteral("Windows password"));
    EXPECT_EQ(model.usernamePrompt(), QStringLiteral("Windows user name"));

    EXPECT_TRUE(model.truncationWarning().isEmpty());
    model.setPassword(QStringLiteral("123456789"));
    EXPECT_FALSE(model.truncationWarning().isEmpty());
}

TEST(ConnectionEditorModel, AnnouncesOnlyRealChanges) {
    ConnectionEditorModel model(ConnectionEditorModel::newConnection(), false);
    QSignalSpy changed(&model, &ConnectionEditorModel::changed);
    model.setPortText(QStringLiteral("5900"));
    model.setKind(Kind::direct);
    model.setSharesClipboard(true);
    EXPECT_EQ(changed.count(), 0);
    model.setKind(Kind::listen);
    EXPECT_EQ(changed.count(), 1);
}

}  // namespace
