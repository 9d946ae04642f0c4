/*
 * Signs a temporary file with the `minisign` tool and hands the result to the application's own
 * key parser and verifier. The fixture makes a fresh key pair, file and parsed key for each test.
 * A test then alters one thing, such as the file, the key, the trusted comment or the signature
 * text, and checks that verification is refused, often with the exact error. The base64 decoder is
 * tested at the end on fixed texts, without the tool.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_cli.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::app {
namespace {

using testing::MinisignKeyPair;

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the bodies can use
        // `keys_` without a null check.
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<MinisignKeyPair>();
        file_ = dir_.write("release.tar.gz", std::string(200000, 'r') + "end");
        key_ = *MinisignPublicKey::parse(keys_->public_key_setting());
    }

    tirva::testing::TempDir dir_;
    // Held by pointer because making a pair runs the tool and throws when that fails; it must wait
    // for the check in SetUp.
    std::unique_ptr<MinisignKeyPair> keys_;
    std::filesystem::path file_;
    MinisignPublicKey key_;
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
    for (bool legacy : {false, true}) {
        const auto signature = keys_->sign(file_, "version 0.25.0", legacy);
        // The signature proper is the second line of the .minisig text, after the untrusted
        // comment.
        const auto line_start = signature.find('\n') + 1;
        const auto line =
            signature.substr(line_start, signature.find('\n', line_start) - line_start);
        // The first two decoded bytes name the algorithm: "Ed" signs the file itself, "ED" its
        // hash.
        EXPECT_EQ(base64_decode(line)->substr(0, 2), legacy ? "Ed" : "ED");
        EXPECT_EQ(verify_minisign(key_, signature, file_), "version 0.25.0");
    }
    // The key line alone is accepted as well as the whole public key file.
    const auto from_line = MinisignPublicKey::parse(keys_->public_key_line());
    ASSERT_TRUE(from_line);
    EXPECT_TRUE(verify_minisign(*from_line, keys_->sign(file_, "c"), file_));
}

TEST_F(MinisignTest, FlippedByteFails) {
    for (bool legacy : {false, true}) {
        const auto signature = keys_->sign(file_, "c", legacy);
        auto content = testing::read_text(file_);
        // Turns one 'r' (0x72) into 's' (0x73); the length stays the same, so only the signature
        // over the content can tell.
        content[1000] ^= 0x01;
        const auto flipped = dir_.write("flipped", content);
        const auto result = verify_minisign(key_, signature, flipped);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "the signature does not match the file");
    }
}

TEST_F(MinisignTest, SignatureOfAnotherKeyFails) {
    MinisignKeyPair other;
    // File and signature are both intact here, and the error must name the key, not blame the
    // file.
    const auto result = verify_minisign(key_, other.sign(file_, "c"), file_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the signature was made with another key");
}

TEST_F(MinisignTest, EditedTrustedCommentFails) {
    auto signature = keys_->sign(file_, "version 0.25.0");
    // The replacement has the same length and leaves both signatures alone. The file still matches
    // its signature; only the second one, which covers the trusted comment, fails.
    signature.replace(signature.find("0.25.0"), 6, "9.99.0");
    const auto result = verify_minisign(key_, signature, file_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the trusted comment is not signed");
}

TEST_F(MinisignTest, GarbledOrMalformedSignatureFails) {
    const auto good = keys_->sign(file_, "c");
    const auto lines_start = good.find('\n') + 1;
    auto garbled_base64 = good;
    garbled_base64[lines_start + 5] = '*';
    auto short_line = good;
    // Four characters are one whole base64 group, so the line still decodes, but to three bytes
    // too few.
    short_line.erase(lines_start + 4, 4);
    auto wrong_algorithm = good;
    // "Ex" encodes to "RXg="; with the padding replaced by "Q" the group decodes to 'E', 'x' and
    // 0x10. The line keeps its length and stays valid base64, with an unknown algorithm.
    wrong_algorithm.replace(lines_start, 4, testing::base64_encode("Ex").substr(0, 3) + "Q");
    // The last three cases break the four-line layout: the trusted part is cut off, the first line
    // is missing, or a line follows the end. The cut uses rfind because "untrusted comment" in the
    // first line holds the same words.
    const std::string cases[] = {
        "",
        garbled_base64,
        short_line,
        wrong_algorithm,
        good.substr(0, good.rfind("trusted comment")),
        good.substr(lines_start),
        good + "extra line\n",
    };
    for (const auto& signature : cases) {
        EXPECT_FALSE(verify_minisign(key_, signature, file_)) << signature;
    }
}

TEST_F(MinisignTest, EmptyOrMalformedKeyIsRefused) {
    const auto setting = keys_->public_key_setting();
    // The key line cut short by four characters (the comment's key id varies in length).
    std::string shortened = base64_decode(setting).value();
    while (!shortened.empty() && shortened.back() == '\n') shortened.pop_back();
    // Drops one base64 group, so the line decodes to 39 bytes instead of 42.
    shortened.resize(shortened.size() - 4);
    // The last two cases differ in one respect each: 42 bytes with an unknown algorithm, then "Ed"
    // with 41 bytes.
    const std::string cases[] = {
        "",
        "not base64!",
        testing::base64_encode(shortened),
        testing::base64_encode("untrusted comment: x\nRWQAAAA=\n"),
        testing::base64_encode(std::string("Ex") + std::string(40, 'k')),
        testing::base64_encode(std::string("Ed") + std::string(39, 'k')),
    };
    for (const auto& text : cases) EXPECT_FALSE(MinisignPublicKey::parse(text)) << text;
}

TEST(Base64Test, DecodesStrictly) {
    EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
    EXPECT_EQ(base64_decode("aGVsbG8h"), "hello!");
    // Refused are missing, misplaced or excess padding, a space, and "9=" where only "8=" leaves
    // the unused bits zero. The last two literals join into one text, "aGVsbA==x", with a
    // character after the padding.
    for (std::string_view text : {"", "aGVsbG8", "aGVsbG=8", "aGV sbG8", "aGVsbG9=", "a===",
                                  "aGVsbA=="
                                  "x"}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

}  // namespace
}  // namespace tirva::app
