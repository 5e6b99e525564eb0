/*
 * Tests how saved connections are summarised, written to JSON and read back, how new identifiers
 * are formed, and how ConnectionInventory edits its list by identifier. Round trips go through
 * dump and parse, so the text form must survive and not only the JSON value. The decoding suite
 * starts from one valid template, replaces or removes single members, and checks which
 * ConnectionDecodingError kind each bad entry raises. Optional preferences take defaults when
 * absent or null, and unknown members are ignored wherever they appear.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Connections/ConnectionDecodingError.h"
#include "Connections/ConnectionInventory.h"
#include "Connections/StoredConnection.h"

namespace {

// Fixed identity used where the exact text of the id matters; the dereference relies on this
// string parsing.
const UUID studioID = *UUID::fromString("6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B");

// --- Route summaries -------------------------------------------------------------------------

struct SummaryCase {
    ConnectionRoute route;
    std::string summary;
};

class RouteSummary : public testing::TestWithParam<SummaryCase> {};

// A direct route is shown as host:port even for an IPv6 address, with no brackets. A repeater
// identifier is never shown, with or without an ID: prefix. SSH port 22 is left out while 2222 is
// shown.
TEST_P(RouteSummary, DescribesTheRouteOnOneLine) {
    EXPECT_EQ(GetParam().route.summary(), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCase, RouteSummary,
    testing::Values(SummaryCase{ConnectionRoute::direct("studio.local", 5900), "studio.local:5900"},
                    SummaryCase{ConnectionRoute::direct("fe80::1", 5901), "fe80::1:5901"},
                    SummaryCase{ConnectionRoute::repeaterIdentifier("192.0.2.20", 5901, "1234"),
                                "via 192.0.2.20:5901, by ID"},
                    SummaryCase{ConnectionRoute::repeaterIdentifier("192.0.2.20", 5901, "ID:9999"),
                                "via 192.0.2.20:5901, by ID"},
                    SummaryCase{ConnectionRoute::repeaterTarget("192.0.2.20", 5901, "10.0.0.9", 5900),
                                "10.0.0.9:5900 via 192.0.2.20:5901"},
                    SummaryCase{ConnectionRoute::sshTunnel("192.0.2.10", 22, "viewer", "10.0.0.9", 5900),
                                "10.0.0.9:5900 via ssh 192.0.2.10"},
                    SummaryCase{ConnectionRoute::sshTunnel("192.0.2.10", 2222, "viewer", "10.0.0.9", 5900),
                                "10.0.0.9:5900 via ssh 192.0.2.10:2222"},
                    SummaryCase{ConnectionRoute::listen(5500), "listening on 5500"}));

// --- Round trips -----------------------------------------------------------------------------

class RouteRoundTrip : public testing::TestWithParam<ConnectionRoute> {};

// The name mixes curly quotes and a check mark, so the round trip also covers non-ASCII UTF-8
// text. The three flags are mixed true and false, so a swapped member would break equality.
TEST_P(RouteRoundTrip, EncodingThenDecodingGivesAnEqualConnection) {
    const StoredConnection connection(UUID::make(), "Studio “main” ✓", GetParam(), true, false, true);
    const auto text = connection.toJSON().dump();
    EXPECT_EQ(StoredConnection::fromJSON(nlohmann::json::parse(text)), connection);
}

// Ports 0 and 65535, the ends of the 16-bit range, are both accepted.
INSTANTIATE_TEST_SUITE_P(EveryCase, RouteRoundTrip,
                         testing::Values(ConnectionRoute::direct("studio.local", 0),
                                         ConnectionRoute::repeaterIdentifier("rep", 65535, "ID:42"),
                                         ConnectionRoute::repeaterTarget("rep", 5901, "10.0.0.9", 5900),
                                         ConnectionRoute::sshTunnel("192.0.2.10", 22, "viewer", "127.0.0.1", 5900),
                                         ConnectionRoute::listen(5500)));

// Constructor flags are expectsUsername, scalesToFit and sharesClipboard, in that order. The
// compact dump lists keys alphabetically, and each route is an object with one key naming its
// case. resizesRemoteScreen does not appear because it is off.
TEST(StoredConnectionJSON, WritesEveryMemberWithSortedKeys) {
    const StoredConnection studio(studioID, "Studio",
                                  ConnectionRoute::sshTunnel("192.0.2.10", 22, "viewer", "127.0.0.1", 5900), false,
                                  true, true);
    EXPECT_EQ(studio.toJSON().dump(),
              R"({"expectsUsername":false,"id":"6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B","name":"Studio",)"
              R"("route":{"sshTunnel":{"sshHost":"192.0.2.10","sshPort":22,"targetHost":"127.0.0.1",)"
              R"("targetPort":5900,"username":"viewer"}},"scalesToFit":true,"sharesClipboard":true})");

    // The copy keeps every other member, and only the route's encoding is compared; listen carries
    // nothing but its port.
    auto listening = studio;
    listening.route = ConnectionRoute::listen(5500);
    EXPECT_EQ(listening.toJSON()["route"].dump(), R"({"listen":{"port":5500}})");
}

// --- Decoding rules --------------------------------------------------------------------------

using Kind = ConnectionDecodingError::Kind;

// An entry whose members can be replaced one by one; a null replacement removes the member.
nlohmann::json entry(const nlohmann::json& changes = nlohmann::json::object()) {
    // Valid template holding all six members, required and optional.
    nlohmann::json json = {
        {"id", "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B"},
        {"name", "Studio"},
        {"route", {{"direct", {{"host", "studio.local"}, {"port", 5900}}}}},
        {"expectsUsername", false},
        {"scalesToFit", false},
        {"sharesClipboard", false},
    };
    // Only the string "<remove>" erases a key. Every other value, null included, is written in,
    // which is how the null cases below keep the key present with a null value.
    for (auto& [key, value] : changes.items()) {
        if (value.is_string() && value == "<remove>")
            json.erase(key);
        else
            json[key] = value;
    }
    return json;
}

// The label becomes the generated test's name, so a failure shows which rule broke.
struct RejectedCase {
    std::string label;
    nlohmann::json json;
    Kind kind;
};

class RejectedEntry : public testing::TestWithParam<RejectedCase> {};

// A successful decode reaches FAIL. Any exception other than ConnectionDecodingError escapes the
// catch and fails the test by itself.
TEST_P(RejectedEntry, FailsToDecode) {
    try {
        StoredConnection::fromJSON(GetParam().json);
        FAIL() << "decoded";
    } catch (const ConnectionDecodingError& error) {
        EXPECT_EQ(error.kind, GetParam().kind) << error.what();
    }
}

// Direct route where only the port varies, for the port rules.
nlohmann::json directRoute(const nlohmann::json& port) { return {{"direct", {{"host", "h"}, {"port", port}}}}; }

// For required members, an absent key gives keyNotFound and a present null gives valueNotFound. A
// wrong JSON type gives typeMismatch, and a right type with a bad value, such as a malformed UUID
// or a port outside 0 to 65535, gives dataCorrupted. A route must hold exactly one known case
// whose value is an object. Even a whole-valued float such as 5900.0 is refused as a port. The
// lambda names each instance from its label.
INSTANTIATE_TEST_SUITE_P(
    Rules, RejectedEntry,
    testing::Values(
        RejectedCase{"idMissing", entry({{"id", "<remove>"}}), Kind::keyNotFound},
        RejectedCase{"idNull", entry({{"id", nullptr}}), Kind::valueNotFound},
        RejectedCase{"idNumber", entry({{"id", 7}}), Kind::typeMismatch},
        RejectedCase{"idNotAUUID", entry({{"id", "6F1C2A94-3B5D-4E7F-9A10"}}), Kind::dataCorrupted},
        RejectedCase{"nameMissing", entry({{"name", "<remove>"}}), Kind::keyNotFound},
        RejectedCase{"nameNumber", entry({{"name", 1}}), Kind::typeMismatch},
        RejectedCase{"expectsUsernameMissing", entry({{"expectsUsername", "<remove>"}}), Kind::keyNotFound},
        RejectedCase{"expectsUsernameNull", entry({{"expectsUsername", nullptr}}), Kind::valueNotFound},
        RejectedCase{"expectsUsernameString", entry({{"expectsUsername", "true"}}), Kind::typeMismatch},
        RejectedCase{"scalesToFitString", entry({{"scalesToFit", "yes"}}), Kind::typeMismatch},
        RejectedCase{"sharesClipboardNumber", entry({{"sharesClipboard", 1}}), Kind::typeMismatch},
        RejectedCase{"resizesRemoteScreenString", entry({{"resizesRemoteScreen", "on"}}), Kind::typeMismatch},
        RejectedCase{"routeMissing", entry({{"route", "<remove>"}}), Kind::keyNotFound},
        RejectedCase{"routeArray", entry({{"route", nlohmann::json::array()}}), Kind::typeMismatch},
        RejectedCase{"routeEmpty", entry({{"route", nlohmann::json::object()}}), Kind::typeMismatch},
        RejectedCase{"routeUnknownCaseOnly", entry({{"route", {{"telnet", {{"host", "h"}}}}}}), Kind::typeMismatch},
        RejectedCase{"routeTwoCases",
                     entry({{"route", {{"direct", {{"host", "h"}, {"port", 1}}}, {"listen", {{"port", 2}}}}}}),
                     Kind::typeMismatch},
        RejectedCase{"routeCaseNotObject", entry({{"route", {{"listen", 5500}}}}), Kind::typeMismatch},
        RejectedCase{"portTooLarge", entry({{"route", directRoute(65536)}}), Kind::dataCorrupted},
        RejectedCase{"portNegative", entry({{"route", directRoute(-1)}}), Kind::dataCorrupted},
        RejectedCase{"portFraction", entry({{"route", directRoute(5900.5)}}), Kind::typeMismatch},
        RejectedCase{"portWholeFloat", entry({{"route", directRoute(5900.0)}}), Kind::typeMismatch},
        RejectedCase{"portString", entry({{"route", directRoute("5900")}}), Kind::typeMismatch},
        RejectedCase{"sshWithoutUsername",
                     entry({{"route",
                             {{"sshTunnel",
                               {{"sshHost", "s"}, {"sshPort", 22}, {"targetHost", "t"}, {"targetPort", 5900}}}}}}),
                     Kind::keyNotFound},
        RejectedCase{"notAnObject", nlohmann::json::array(), Kind::typeMismatch}),
    [](const auto& testInfo) { return testInfo.param.label; });

// Decodes a two-case route through ConnectionRoute::fromJSON directly and checks the exact message
// text.
TEST(StoredConnectionJSON, TwoRouteCasesGiveTheExpectedText) {
    try {
        ConnectionRoute::fromJSON({{"direct", {{"host", "h"}, {"port", 1}}}, {"listen", {{"port", 2}}}});
        FAIL() << "decoded";
    } catch (const ConnectionDecodingError& error) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
}

// An absent member and a null one both give true for these two preferences. An explicit false must
// survive, so decoding has to tell a stored false apart from a missing value.
TEST(StoredConnectionJSON, OptionalPreferencesDefaultToTrueAndKeepFalse) {
    const auto absent = StoredConnection::fromJSON(entry({{"scalesToFit", "<remove>"}, {"sharesClipboard", "<remove>"}}));
    EXPECT_TRUE(absent.scalesToFit);
    EXPECT_TRUE(absent.sharesClipboard);

    const auto null = StoredConnection::fromJSON(entry({{"scalesToFit", nullptr}, {"sharesClipboard", nullptr}}));
    EXPECT_TRUE(null.scalesToFit);
    EXPECT_TRUE(null.sharesClipboard);

    const auto present = StoredConnection::fromJSON(entry());
    EXPECT_FALSE(present.scalesToFit);
    EXPECT_FALSE(present.sharesClipboard);
}

// resizesRemoteScreen is false unless saved as true, and toJSON writes the member only when it is
// true. The last check shows a true value survives a full round trip.
TEST(StoredConnectionJSON, RemoteResizeIsOffUnlessSavedOnAndWrittenOnlyWhenOn) {
    const auto absent = StoredConnection::fromJSON(entry());
    EXPECT_FALSE(absent.resizesRemoteScreen);
    EXPECT_FALSE(absent.toJSON().contains("resizesRemoteScreen"));  // the file stays as older versions wrote it

    auto on = StoredConnection::fromJSON(entry({{"resizesRemoteScreen", true}}));
    EXPECT_TRUE(on.resizesRemoteScreen);
    EXPECT_EQ(on.toJSON()["resizesRemoteScreen"], true);
    EXPECT_EQ(StoredConnection::fromJSON(on.toJSON()), on);
}

// Unknown members are skipped at the top level, inside the case, and beside the case within the
// route object, where they do not count as a second case. A lower-case id parses to the same UUID
// and is written back in upper case.
TEST(StoredConnectionJSON, IgnoresUnknownMembersAndAcceptsLowerCaseIDs) {
    const auto decoded = StoredConnection::fromJSON(
        entry({{"comment", "hi"},
               {"id", "6f1c2a94-3b5d-4e7f-9a10-2c3d4e5f6a7b"},
               {"route", {{"direct", {{"host", "h"}, {"port", 5900}, {"note", 1}}}, {"comment", "x"}}}}));
    EXPECT_EQ(decoded.id(), studioID);
    EXPECT_EQ(decoded.route, ConnectionRoute::direct("h", 5900));
    EXPECT_EQ(decoded.toJSON()["id"], "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B");
}

// --- Identities ------------------------------------------------------------------------------

TEST(UUIDText, NewIdentitiesAreRandomVersion4InUpperCase) {
    // Two fresh identities must differ. Their text is 36 characters, with the version digit 4 at
    // index 14, one of 8, 9, A or B at index 19, and no lower-case hex.
    const auto a = UUID::make();
    const auto b = UUID::make();
    EXPECT_NE(a, b);
    const auto text = a.uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(UUID::fromString(text), a);
    // fromString gives an empty optional for the empty string, one digit short, a non-hex G, a
    // misplaced hyphen at full length, and a brace-wrapped form.
    for (const char* bad : {"", "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7", "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7G",
                            "6F1C2A943B5D-4E7F-9A10-2C3D4E5F6A7B0", "{6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A}"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

// --- The document's entries by id ------------------------------------------------------------

TEST(ConnectionInventoryByID, ReadsReplacesAppendsAndRemoves) {
    // id is used twice, by first and by duplicate, to show how repeated identifiers are handled.
    const auto id = UUID::make();
    const auto other = UUID::make();
    const StoredConnection first(id, "first", ConnectionRoute::listen(1), false, true, true);
    const StoredConnection middle(other, "middle", ConnectionRoute::listen(2), false, true, true);
    const StoredConnection duplicate(id, "duplicate", ConnectionRoute::listen(3), false, true, true);
    // A newly built inventory reports version 1.
    ConnectionInventory inventory({first, middle, duplicate});
    EXPECT_EQ(inventory.version, 1);

    // Lookup returns the first entry carrying the id, and an empty result for an id that is not
    // present.
    EXPECT_EQ(inventory.connection(id)->name, "first");
    EXPECT_FALSE(inventory.connection(UUID::make()));

    auto renamed = first;
    renamed.name = "renamed";
    // Replacement changes only the first match in place; duplicate keeps its position and content.
    inventory.setConnection(id, renamed);
    EXPECT_EQ(inventory.connections, (std::vector{renamed, middle, duplicate}));

    const StoredConnection added(UUID::make(), "added", ConnectionRoute::listen(4), false, true, true);
    // An id not present is appended at the end.
    inventory.setConnection(added.id(), added);
    EXPECT_EQ(inventory.connections.back(), added);

    // nullopt removes every entry with the id, here both the renamed entry and duplicate.
    inventory.setConnection(id, std::nullopt);
    EXPECT_EQ(inventory.connections, (std::vector{middle, added}));
}

}  // namespace
