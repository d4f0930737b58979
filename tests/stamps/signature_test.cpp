#include "stamps/signature.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/text_file.h"
#include "tests/app/fixtures.h"

namespace kestrova {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

class SignatureTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string head = tmp.file("sig1.txt");
    std::string tail = tmp.file("sig2.txt");
    std::string signature = tmp.file("signatur.txt");
};

TEST_F(SignatureTest, MissingHeadAndTailAreCreatedEmpty) {
    PrintStampToSignature(head, tail, signature, "ABCDEFGH 07/30/2026");
    EXPECT_EQ(ReadBytes(signature), "ABCDEFGH 07/30/2026\r\n");
    EXPECT_TRUE(std::filesystem::exists(head));
    EXPECT_TRUE(std::filesystem::exists(tail));
}

TEST_F(SignatureTest, CopiesHeadAndTailLinesExactly) {
    WriteBytes(head, "-- \r\n\t  Jane Doe\nlast line without end");
    WriteBytes(tail, "\r\nStamp above\r\x1aignored");
    WriteBytes(signature, "a much longer old signature that must go entirely\r\n");
    PrintStampToSignature(head, tail, signature, "MY STAMP");
    const std::string expected = "-- \r\n\t  Jane Doe\r\nlast line without end\r\nMY STAMP\r\n\r\nStamp above\r\n";
    EXPECT_EQ(ReadBytes(signature), expected);
    PrintStampToSignature(head, tail, signature, "MY STAMP");
    EXPECT_EQ(ReadBytes(signature), expected);  // replaced, not extended
}

TEST_F(SignatureTest, EmptyStampGivesAnEmptyLine) {
    WriteBytes(head, "h\r\n");
    PrintStampToSignature(head, tail, signature, "");
    EXPECT_EQ(ReadBytes(signature), "h\r\n\r\n");
}

TEST_F(SignatureTest, NeverWritesOverTheHeadOrTailFile) {
    WriteBytes(head, "head\r\n");
    WriteBytes(tail, "tail\r\n");
    for (const std::string& target : {head, tail, tmp.dir() + "./sig2.txt"}) {
        try {
            PrintStampToSignature(head, tail, target, "S");
            ADD_FAILURE() << "no error for " << target;
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()), "File access denied: " + target);
        }
    }
    EXPECT_EQ(ReadBytes(head), "head\r\n");
    EXPECT_EQ(ReadBytes(tail), "tail\r\n");
}

TEST_F(SignatureTest, UnwritableSignaturePathRaises) {
    EXPECT_THROW(PrintStampToSignature(head, tail, "", "S"), InOutError);
    EXPECT_THROW(PrintStampToSignature(head, tail, tmp.file("missing/sig.txt"), "S"), InOutError);
}

}  // namespace
}  // namespace kestrova
