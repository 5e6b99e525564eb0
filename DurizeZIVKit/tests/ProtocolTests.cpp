#include "Connection/VNCConnectionSettings.h"
#include "Connection/VNCError.h"
#include "Input/XTScanCode.h"
#include "Logging/VNCLogger.h"
#include "Protocol/ProtocolExtensions.h"
#include "Protocol/VNCProtocol.h"
#include "Security/VNCDES.h"

#include <gtest/gtest.h>

using namespace VNCProtocol;

TEST(PixelFormat, DerivedFromColourDepth) {
    struct Case {
        uint8_t depth, bpp, max, redShift, greenShift, trueColor;
    };
    for (auto c : {Case{24, 32, 255, 16, 8, 1}, Case{16, 16, 31, 10, 5, 1}, Case{8, 8, 3, 4, 2, 0}}) {
        auto f = PixelFormat::forColorDepth(c.depth);
        EXPECT_EQ(f.bitsPerPixel, c.bpp) << int(c.depth);
        EXPECT_EQ(f.depth, c.depth);
        EXPECT_EQ(f.redMax, c.max);
        EXPECT_EQ(f.blueMax, c.max);
        EXPECT_EQ(f.redShift, c.redShift);
        EXPECT_EQ(f.greenShift, c.greenShift);
        EXPECT_EQ(f.blueShift, 0);
        EXPECT_EQ(f.trueColor, c.trueColor);
        EXPECT_EQ(f.bigEndian, 0);
        auto bytes = f.encode();
        EXPECT_EQ(PixelFormat::decode(bytes), f);
    }
}

TEST(ProtocolVersion, FormatsAndParses) {
    auto v = ProtocolVersion::make(3, 8);
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), "RFB 003.008\n");
    EXPECT_EQ(v.protocolVersion, "RFB 003.008");

    struct Case {
        const char* text;
        bool parses;
        uint32_t major, minor;
    };
    for (auto c : {Case{"RFB 003.008\n", true, 3, 8}, Case{"RFB 003.889\n", true, 3, 889},
                   Case{"RFB 004.000\n", true, 4, 0}, Case{"RFB 003.00x\n", false, 0, 0},
                   Case{"RFB +03.007\n", true, 3, 7}, Case{"RFB 003008\n\n", false, 0, 0},
                   Case{"RFB 999.99999", true, 999, 9999}}) {
        std::string text = c.text;
        text.resize(12, '\0');
        auto parsed = ProtocolVersion::parse(std::vector<uint8_t>(text.begin(), text.end()));
        ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->majorVersion, c.major);
            EXPECT_EQ(parsed->minorVersion, c.minor);
        }
    }
}

namespace {
std::vector<int64_t> numbers(const std::vector<VNCEncodingType>& list) {
    std::vector<int64_t> n;
    for (auto& e : list) n.push_back(e.rawValue);
    return n;
}
}  // namespace

TEST(AdvertisedEncodings, FollowTheSettingsAndTheRequestedFormat) {
    using F = VNCFrameEncodingType;
    const auto defaults = VNCFrameEncodings::defaultFrameEncodings();
    EXPECT_EQ(numbers(advertisedEncodings(defaults, PixelFormat::forColorDepth(24))),
              (std::vector<int64_t>{1, 7, 6, 16, 5, 4, 2, 0, -224, -313, -308, -223, -307, -239, -251, -26}));
    EXPECT_EQ(numbers(advertisedEncodings(defaults, PixelFormat::forColorDepth(16))),
              (std::vector<int64_t>{1, 6, 5, 4, 2, 0, -224, -313, -308, -223, -307, -239, -251}));
    EXPECT_EQ(numbers(advertisedEncodings({F::zrle, F::tight, F::zlib, F::hextile, F::copyRect, F::raw},
                                          PixelFormat::forColorDepth(24))),
              (std::vector<int64_t>{1, 16, 7, 6, 5, 0, -224, -313, -308, -223, -307, -239, -251, -26}));
    EXPECT_EQ(numbers(advertisedEncodings({F::raw, F::tight}, PixelFormat::forColorDepth(24))),
              (std::vector<int64_t>{1, 0, 7, -224, -313, -308, -223, -307, -239, -251, -26}));
}

TEST(ClientMessages, HaveTheirWireLayout) {
    EXPECT_EQ(setPixelFormat(PixelFormat::forColorDepth(16)).data,
              (std::vector<uint8_t>{0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 31, 0, 31, 10, 5, 0, 0, 0, 0}));
    EXPECT_EQ(setEncodings({VNCEncodingType::fromInt64(3231835598), VNCEncodingType(-239)}).data,
              (std::vector<uint8_t>{2, 0, 0, 2, 0xC0, 0xA1, 0xE5, 0xCE, 0xFF, 0xFF, 0xFF, 0x11}));
    EXPECT_EQ(framebufferUpdateRequest(true, 1, 2, 640, 480).data,
              (std::vector<uint8_t>{3, 1, 0, 1, 0, 2, 2, 0x80, 1, 0xE0}));
    EXPECT_EQ(keyEvent(true, 0xFF0D).data, (std::vector<uint8_t>{4, 1, 0, 0, 0, 0, 0xFF, 0x0D}));
    EXPECT_EQ(pointerEvent(5, 300, 2).data, (std::vector<uint8_t>{5, 5, 1, 0x2C, 0, 2}));
    const uint8_t text[] = {'h', 'i'};
    EXPECT_EQ(clientCutText(text).data, (std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}));
}

TEST(ClientMessages, ExtensionsHaveTheirWireLayout) {
    EXPECT_EQ(enableContinuousUpdates(true, 1, 2, 640, 480).data,
              (std::vector<uint8_t>{150, 1, 0, 1, 0, 2, 2, 0x80, 1, 0xE0}));
    EXPECT_EQ(enableContinuousUpdates(false, 0, 0, 0, 0).data, (std::vector<uint8_t>{150, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Fence{Fence::request | Fence::blockBefore, {7, 8}}.message().data),
              (std::vector<uint8_t>{248, 0, 0, 0, 0x80, 0, 0, 1, 2, 7, 8}));
    // A response keeps the payload and the blocking flags, drops the request bit and what it does not honour.
    const Fence asked{Fence::request | Fence::blockBefore | Fence::blockAfter | Fence::syncNext | (1u << 5), {1, 2, 3}};
    EXPECT_EQ(asked.response().flags, Fence::blockBefore | Fence::blockAfter);
    EXPECT_EQ(asked.response().payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(setDesktopSize(1920, 1080, {VNCScreen{7, VNCRegion(0, 0, 1920, 1080)}}).data,
              (std::vector<uint8_t>{251, 0, 0x07, 0x80, 0x04, 0x38, 1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0x07, 0x80, 0x04,
                                    0x38, 0, 0, 0, 0}));
    EXPECT_EQ(qemuExtendedKeyEvent(true, 'a', 0x1E).data,
              (std::vector<uint8_t>{255, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0x1E}));
    EXPECT_EQ(qemuExtendedKeyEvent(false, 0xFFE4, 0x9D).data,
              (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0xFF, 0xE4, 0, 0, 0, 0x9D}));
}

TEST(AdvertisedEncodings, ExtensionsAddTheirPseudoEncodingsOnlyWhenSwitchedOn) {
    struct Case {
        bool clipboard, extendedClipboard, continuousUpdates, extendedKeys;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {false, false, false, false, {}},
        {false, true, false, false, {}},  // the extended clipboard needs clipboard sharing
        {true, true, false, false, {3231835598}},
        {false, false, true, false, {-312}},
        {false, false, false, true, {-258}},
        {true, true, true, true, {3231835598, -312, -258}},
    };
    for (const auto& c : cases) {
        VNCConnectionSettings settings;
        settings.isClipboardRedirectionEnabled = c.clipboard;
        settings.isExtendedClipboardEnabled = c.extendedClipboard;
        settings.isContinuousUpdatesEnabled = c.continuousUpdates;
        settings.isExtendedKeyEventEnabled = c.extendedKeys;
        EXPECT_EQ(numbers(settings.extensionEncodings()), c.expected);
    }
}

TEST(XTScanCodes, FollowTheOriginalKeyboardAndFoldTheExtendedPrefix) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, 0x01},     // Escape
        {30, 0x1E},    // A
        {42, 0x2A},    // left Shift
        {83, 0x53},    // keypad .
        {86, 0x56},    // the key left of Z on ISO keyboards
        {88, 0x58},    // F12
        {96, 0x9C},    // keypad Enter: E0 1C
        {97, 0x9D},    // right Control: E0 1D
        {100, 0xB8},   // AltGr: E0 38
        {103, 0xC8},   // Up
        {111, 0xD3},   // Delete
        {125, 0xDB},   // left Super
        {0, 0},        // no key
        {84, 0},       // unused code
        {240, 0},      // beyond the table
    };
    for (const auto& [evdev, xt] : cases) EXPECT_EQ(VNCXTScanCode::fromEvdev(evdev), xt) << evdev;
}

TEST(EncodingType, KnowsWhichFormItFits) {
    auto big = VNCEncodingType::fromInt64(3231835598);
    EXPECT_FALSE(big.int32Value);
    EXPECT_EQ(*big.uint32Value, 3231835598u);
    EXPECT_EQ(VNCEncodingType(-224), VNCEncodingType::fromInt64(-224));
    EXPECT_THROW(VNCEncodingType::fromInt64(int64_t(1) << 40), std::logic_error);
    EXPECT_EQ(VNCPseudoEncodings::description(VNCPseudoEncodingType::compressionLevel6), "Compression Level 6");
    EXPECT_EQ(VNCPseudoEncodings::description(VNCPseudoEncodingType::jpegQualityLevel6), "JPEG Quality Level 6");
    EXPECT_EQ(VNCFrameEncodings::fromCaseName("CORRE"), VNCFrameEncodingType::coRRE);
    EXPECT_FALSE(VNCFrameEncodings::fromCaseName("jpeg"));
}

TEST(VNCErrorText, ComposesPrefixAndDetail) {
    using A = VNCAuthenticationError::Kind;
    using C = VNCConnectionError::Kind;
    using P = VNCProtocolError::Kind;
    struct Case {
        VNCError error;
        const char* text;
    };
    const Case cases[] = {
        {VNCError::connection(C::closed), "The Connection was closed."},
        {VNCError::connection(C::cancelled), "The Connection was closed. The Connection was cancelled."},
        {VNCError::protocol(P::invalidData), "A Protocol error occurred. Invalid Data was retrieved."},
        {VNCError(VNCProtocolError::notImplemented("Tight Security")),
         "A Protocol error occurred. The feature \"Tight Security\" is not implemented."},
        {VNCError(VNCProtocolError::unsupportedServerToClientMessage(4)),
         "A Protocol error occurred. An unsupported Server to Client Message (4) was retrieved."},
        {VNCError::authentication(A::securityHandshakingFailed, "bad password"),
         "Authentication failed. Security handshaking failed. Reason provided by the Server: bad password"},
        {VNCError::authentication(A::serverOfferedNoAuthTypes, ""),
         "Authentication failed. The Server offered no authentication types."},
        {VNCError::connection(C::failed, std::make_exception_ptr(std::runtime_error("Connection refused"))),
         "The Connection was closed. The Connection failed. Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), c.text);

    EXPECT_FALSE(VNCError::connection(C::closed).shouldDisplayToUser());
    EXPECT_FALSE(VNCError::connection(C::cancelled).shouldDisplayToUser());
    EXPECT_TRUE(VNCError::connection(C::notReady).shouldDisplayToUser());
    EXPECT_TRUE(VNCError::authentication(A::encryptionFailed).isAuthenticationError());

    auto inHandshake = VNCConnectionError::closedDuringHandshake(
        "Receive Server Init", std::make_exception_ptr(VNCError::connection(C::closed)));
    EXPECT_STREQ(inHandshake.what(),
                 "The Connection was closed during the \"Receive Server Init\" handshaking phase. The Connection was closed.");
}

TEST(VNCAuthenticationKey, UsesEightBitReversedBytes) {
    const std::string ten = "abcdefghij";
    auto key = vncAuthenticationKey(std::span(reinterpret_cast<const uint8_t*>(ten.data()), ten.size()));
    // 'a' = 0x61 = 0110 0001 → 1000 0110 = 0x86
    EXPECT_EQ(key[0], 0x86);
    EXPECT_EQ(key[7], 0x16);  // 'h' = 0x68 → 0x16; 'i' and 'j' are ignored
    EXPECT_EQ(vncAuthenticationKey({}), (std::array<uint8_t, 8>{}));

    // The textbook DES vector: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
    std::array<uint8_t, 8> desKey{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    std::array<uint8_t, 16> block{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ASSERT_TRUE(desEncryptECB(desKey, block));
    const std::array<uint8_t, 8> expected{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin() + 8));
}

TEST(Loggers, DropDebugLinesUnlessEnabled) {
    std::vector<std::string> lines;
    VNCCustomLogger logger([&](const std::string& m) { lines.push_back("D " + m); },
                           [&](const std::string& m) { lines.push_back("I " + m); },
                           [&](const std::string& m) { lines.push_back("W " + m); },
                           [&](const std::string& m) { lines.push_back("E " + m); });
    bool called = false;
    logger.logDebug([&] {
        called = true;
        return std::string("x");
    });
    EXPECT_FALSE(called);
    logger.isDebugLoggingEnabled = true;
    logger.logDebug([] { return std::string("d"); });
    logger.logWarning("w");
    EXPECT_EQ(lines, (std::vector<std::string>{"D d", "W w"}));

    VNCPrintLogger print;
    print.isDebugLoggingEnabled = true;
    testing::internal::CaptureStdout();
    print.logDebug([] { return std::string("hello"); });
    print.logWarning("careful");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG - hello\nWARNING - careful\n");
}
