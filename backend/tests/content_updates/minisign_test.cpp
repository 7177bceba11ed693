// Signatures made by the minisign program are accepted in both of its formats; anything
// else is refused with a reason.
#include <gtest/gtest.h>

#include "content_updates/minisign.h"
#include "content_updates/minisign_signer.h"

namespace {

using qx::content_updates::parse_minisign_key;
using qx::content_updates::SignatureError;
using qx::content_updates::verify_minisign;
using qx::testing::MinisignSigner;

// The document that every case signs and verifies.
const std::string kIndex = R"({"solutions": []})";

// The base64 line of a signature file, with one character changed.
std::string altered_line(std::string signature, std::size_t line_index) {
    std::size_t start = 0;
    // Each pass moves start just past the next newline, so line_index 1 starts on the second line;
    // index 0 leaves start at 0.
    for (std::size_t i = 0; i < line_index; ++i)
        start = signature.find('\n', start) + 1;
    // Character 20 of that line is swapped between 'A' and 'B', so it always differs from before.
    signature[start + 20] = signature[start + 20] == 'A' ? 'B' : 'A';
    return signature;
}

TEST(Minisign, SignaturesOfTheMinisignProgramVerify) {
    MinisignSigner signer;
    const auto key = parse_minisign_key(signer.public_key());
    EXPECT_NO_THROW(verify_minisign(kIndex, signer.sign(kIndex), key)) << "prehashed";
    EXPECT_NO_THROW(verify_minisign(kIndex, signer.sign(kIndex, true), key)) << "legacy";
    // The bare key line works as well as the .pub file.
    const auto pub = signer.public_key();
    // Dropping everything up to the first newline leaves only the key line of the .pub file.
    const auto line = pub.substr(pub.find('\n') + 1);
    EXPECT_NO_THROW(verify_minisign(kIndex, signer.sign(kIndex), parse_minisign_key(line)));
}

TEST(Minisign, AnythingElseIsRefusedWithTheReason) {
    MinisignSigner signer, stranger;
    const auto key = parse_minisign_key(signer.public_key());
    const auto signature = signer.sign(kIndex);
    auto forged_comment = signature;
    // 18 is the length of "\ntrusted comment: ", so the replace starts at the comment text and
    // overwrites its first nine characters with "timestamp:0".
    forged_comment.replace(forged_comment.find("\ntrusted comment: ") + 18, 9, "timestamp:0");
    struct Case {
        const char* what;
        std::string data, signature;
        const char* reason;
    };
    for (const auto& c : std::vector<Case>{
             {"changed document", kIndex + " ", signature, "does not match the document"},
             {"other key", kIndex, stranger.sign(kIndex), "another key"},
             {"changed signature", kIndex, altered_line(signature, 1), ""},
             {"changed trusted comment", kIndex, forged_comment, "trusted comment"},
             {"no signature", kIndex, "", "format"},
             {"garbage", kIndex, "untrusted comment: x\n!!!\ntrusted comment: y\nzz\n", "damaged"},
         }) {
        try {
            verify_minisign(c.data, c.signature, key);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const SignatureError& error) {
            // An empty reason always matches, because find("") returns 0, so for a changed
            // signature any SignatureError passes.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // A malformed key and an empty one both throw SignatureError rather than yielding a key.
    EXPECT_THROW(parse_minisign_key("RWQ-not-a-key"), SignatureError);
    EXPECT_THROW(parse_minisign_key(""), SignatureError);
}

} // namespace
