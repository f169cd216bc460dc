// SPDX-License-Identifier: GPL-2.0-or-later
// The texts under which failed result codes and failed system calls are logged.
#include "platform/text/SystemError.h"
#include "platform/text/SystemErrorText.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct TextCase {
    HRESULT code;
    const char* text;
};

class SystemErrorTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_KIND(SystemErrorTextCases, unit);
TEST_P(SystemErrorTextCases, GiveTheTextWithoutTrailingFullStop)
{
    EXPECT_EQ(SystemErrorText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SystemErrorTextCases,
    ::testing::Values(TextCase{E_FAIL, "Unspecified error"}, TextCase{E_NOINTERFACE, "No such interface supported"},
                      TextCase{E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
                      TextCase{E_INVALIDARG, "The parameter is incorrect"}, TextCase{E_POINTER, "Invalid pointer"},
                      TextCase{HRESULT_FROM_ERRNO(ENOENT), "No such file or directory"},
                      TextCase{HRESULT_FROM_ERRNO(EACCES), "Permission denied"},
                      // Codes nobody gave a text have none.
                      TextCase{S_OK, ""}, TextCase{MakeResult(0x80991234), ""},
                      TextCase{HRESULT_FROM_ERRNO(4000), ""}));

TEST_KIND(ResultWithText, unit);
TEST(ResultWithText, CarriesARunTimeMessageTrimmedOfTrailingBlanksAndStops)
{
    const HRESULT code = ResultWithText("no element \"x264enc\". \r\n");
    EXPECT_TRUE(FAILED(code));
    EXPECT_EQ(SystemErrorText(code), "no element \"x264enc\"");
    EXPECT_EQ(ResultWithText("no element \"x264enc\". \r\n"), code);
    EXPECT_NE(ResultWithText("another message"), code);
}

// The text is logged as it is (graph/Recording.cpp), where CR LF would start
// a line of its own: an element's or a file's name cannot forge one.
TEST(ResultWithText, HoldsNoLineBreakNorControlByte)
{
    const HRESULT code = ResultWithText(
        "Could not start the pipeline within 5 s: /GstPipeline:pipeline0/GstFileSrc:a\r\nFORGED (\"/dev/\x1b[2J\x7f\xe9\") "
        "is still changing\r\n");
    EXPECT_EQ(SystemErrorText(code),
              "Could not start the pipeline within 5 s: /GstPipeline:pipeline0/GstFileSrc:a\\x0D\\x0AFORGED "
              "(\"/dev/\\x1B[2J\\x7F\\xE9\") is still changing");
}

TEST(ResultWithText, KeepsALongMessageWhole)
{
    const std::string message(600, 'm');
    EXPECT_EQ(SystemErrorText(ResultWithText(message)), message);
}

// Failures that quote long file names, one per START for months: the newest
// texts stay whole, the oldest are forgotten once they pass 2 MiB.
TEST(ResultWithText, ForgetsTheOldestOfManyLongTexts)
{
    const auto text = [](int n) { return "Could not open file " + std::to_string(n) + std::string(60000, 'd'); };
    std::vector<HRESULT> codes;
    for (int n = 0; n < 100; ++n)
        codes.push_back(ResultWithText(text(n)));
    for (int n = 99; n > 99 - 30; --n)
        EXPECT_EQ(SystemErrorText(codes[n]), text(n)) << n;
    EXPECT_EQ(SystemErrorText(codes[0]), "");
    std::size_t kept = 0;
    for (const HRESULT code : codes)
        kept += SystemErrorText(code).size();
    EXPECT_LE(kept, 2u * 1024 * 1024);
    // A forgotten text given again gets a code that carries it.
    EXPECT_EQ(SystemErrorText(ResultWithText(text(0))), text(0));
}

// More texts than the table holds: a code whose slot was taken again has no
// text, never the newer one.
TEST(ResultWithText, AForgottenCodeSaysNothingRatherThanANewerText)
{
    const HRESULT first = ResultWithText("the first of many");
    std::vector<HRESULT> later;
    for (int n = 0; n < 5000; ++n)
        later.push_back(ResultWithText("message number " + std::to_string(n)));
    EXPECT_EQ(SystemErrorText(first), "");
    for (const HRESULT code : later)
        EXPECT_NE(code, first);
    EXPECT_EQ(SystemErrorText(later.back()), "message number 4999");
}

struct ErrnoCase {
    int err;
    const char* line;
};

class SystemErrorCases : public ::testing::TestWithParam<ErrnoCase> {};

TEST_KIND(SystemErrorCases, unit);
// The context first, then the system's text; an errno the system has no text
// for still shows its number.
TEST_P(SystemErrorCases, PutTheContextBeforeTheSystemsText)
{
    EXPECT_EQ(SystemError("Cannot listen on port 6969", GetParam().err), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Errnos, SystemErrorCases,
    ::testing::Values(ErrnoCase{EADDRINUSE, "Cannot listen on port 6969: Address already in use"},
                      ErrnoCase{EACCES, "Cannot listen on port 6969: Permission denied"},
                      ErrnoCase{EMFILE, "Cannot listen on port 6969: Too many open files"},
                      ErrnoCase{4000, "Cannot listen on port 6969: Unknown error 4000"},
                      ErrnoCase{-1, "Cannot listen on port 6969: Unknown error -1"}));

TEST_KIND(SystemError, unit);
TEST(SystemError, SaysWhatTheResultCodeOfTheSameErrnoSays)
{
    for (const int err : {ENOENT, ECONNREFUSED, ETIMEDOUT, ENOSPC})
        EXPECT_EQ(SystemError("x", err), "x: " + SystemErrorText(HRESULT_FROM_ERRNO(err))) << err;
}

}  // namespace
