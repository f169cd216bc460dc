// The texts under which failed result codes are logged.
#include "platform/text/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct TextCase {
    HRESULT code;
    const char* text;
};

class SystemErrorTextCases : public ::testing::TestWithParam<TextCase> {};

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

TEST(ResultWithText, CarriesARunTimeMessageTrimmedOfTrailingBlanksAndStops)
{
    const HRESULT code = ResultWithText("no element \"x264enc\". \r\n");
    EXPECT_TRUE(FAILED(code));
    EXPECT_EQ(SystemErrorText(code), "no element \"x264enc\"");
    EXPECT_EQ(ResultWithText("no element \"x264enc\". \r\n"), code);
    EXPECT_NE(ResultWithText("another message"), code);
}

TEST(ResultWithText, KeepsALongMessageWhole)
{
    const std::string message(600, 'm');
    EXPECT_EQ(SystemErrorText(ResultWithText(message)), message);
}

}  // namespace
