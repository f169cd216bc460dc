// SPDX-License-Identifier: GPL-2.0-or-later
// The scheduler's protocol against the real program over TCP: each row is the
// bytes a client sends and the exact bytes it must get back. A NOOP follows
// every row; its OK must be the only thing after the expected bytes, which is
// how "no reply" is seen.
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace larkspan::test;

namespace {

// Starts one server process for the whole suite and compares its replies byte for byte over real
// connections. The table test opens a new connection per row, sends the row's segments and then a
// NOOP, and reads up to that NOOP's OK. As the process is shared, whatever a row or test leaves in
// the server is still there for the next. Two further tests cover a connection dropped in mid-line
// and clients served side by side.
struct ProtocolCase {
    const char* name;
    // The last segment has to end with LF, or the trailing NOOP would be joined to the row's
    // unfinished line.
    std::vector<std::string> segments;  // sent one after the other, with a pause between
    std::string expected;
};

// Reads until the trailing NOOP's OK has arrived after at least the expected
// bytes; replies come strictly in line order, so nothing can follow it.
std::string ReadThroughTrailingOk(Client& client, std::size_t expectedSize)
{
    // The 4 is the length of "OK\r\n". A row expecting "OK\r\n" reads on to 8 bytes; without the
    // size test it could stop at the row's own OK.
    std::string got;
    WaitUntil(
        [&] {
            got += client.ReadAvailable(30ms);
            return got.size() >= expectedSize + 4 && got.ends_with("OK\r\n");
        },
        10s, 0ms);
    // After 10 s without a match this returns what has come so far, and the caller's comparison
    // fails showing it.
    return got;
}

class Protocol : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<ServerProcess> server_;
};
std::unique_ptr<ServerProcess> Protocol::server_;

TEST_KIND(Protocol, system, threads);
TEST_F(Protocol, EachRowGetsExactlyItsReplies)
{
    // The 9 counts 01, 1f, a blank, the four letters, 00 and 1b; without it the string would end
    // at the 00. GET_FILE_SIZE and SWITCH also match with text glued on, unlike NOOP.
    const ProtocolCase cases[] = {
        {"NOOP ended by LF", {"NOOP\n"}, "OK\r\n"},
        {"NOOP ended by CR LF", {"NOOP\r\n"}, "OK\r\n"},
        {"NOOP ended by CR CR LF", {"NOOP\r\r\n"}, "OK\r\n"},
        {"blanks and tabs around", {" \t NOOP\t \r\n"}, "OK\r\n"},
        {"control bytes around", {std::string("\x01\x1f NOOP\x00\x1b", 9) + "\n"}, "OK\r\n"},
        {"VERSION", {"VERSION\n"}, "2.1\r\n"},
        {"lower case", {"noop\n"}, ""},
        {"mixed case", {"Version\n"}, ""},
        {"empty line", {"\n"}, ""},
        {"CR LF only", {"\r\n"}, ""},
        {"control bytes only", {"\x01\x02\t \x1f\r\n"}, ""},
        {"DEL is no blank", {"NOOP\x7f\n"}, ""},
        {"NOOP with text", {"NOOP please\n"}, ""},
        {"NOOP glued to text", {"NOOPX\n"}, ""},
        {"VERSION with text", {"VERSION 2\n"}, ""},
        {"STOP with text", {"STOP now\n"}, ""},
        {"GET_SIZE with text", {"GET_SIZE x\n"}, ""},
        {"byte above 0x7f is not trimmed", {"NOOP\xa0\n"}, ""},
        {"byte above 0x7f in front", {"\x80NOOP\n"}, ""},
        {"unrecognised word", {"HELLO\n"}, ""},
        {"GET_SIZE", {"GET_SIZE\n"}, "200\r\n"},
        {"GET_FILE_SIZE", {"GET_FILE_SIZE\n"}, "200\r\n"},
        {"GET_FILE_SIZE with a blank and a name", {"GET_FILE_SIZE C:\\rec.mpg\n"}, "200\r\n"},
        {"GET_FILE_SIZE glued to text", {"GET_FILE_SIZEfoo\n"}, "200\r\n"},
        {"STOP", {"STOP\n"}, "OK\r\n"},
        {"START with five fields", {"START |5|x|rec.mpg|y|\n"}, "OK\r\n"},
        {"START alone", {"START\n"}, "OK\r\n"},
        {"START with text and no bar", {"START now\n"}, "OK\r\n"},
        {"SWITCH", {"SWITCH 7|a.mpg\n"}, "OK\r\n"},
        {"SWITCH alone", {"SWITCH\n"}, "OK\r\n"},
        {"SWITCHED", {"SWITCHED 7|f\n"}, "OK\r\n"},
        {"several lines in one segment",
         {"NOOP\nVERSION\r\nnoop\n\nGET_SIZE\nSTOP\n"},
         "OK\r\n2.1\r\n200\r\nOK\r\n"},
        {"a line in pieces", {"NO", "OP", "\r", "\nVERS", "ION\n"}, "OK\r\n2.1\r\n"},
        {"a line of many blanks", {std::string(10000, ' ') + "NOOP" + std::string(10000, '\t') + "\n"}, "OK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server_->Port());
        // The pause lets segments arrive as separate reads; sent back to back, TCP may merge them.
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(20ms);
            client.Send(c.segments[i]);
        }
        client.Send("NOOP\n");
        EXPECT_EQ(ReadThroughTrailingOk(client, c.expected.size()), c.expected + "OK\r\n");
    }
}

TEST_F(Protocol, AClientClosingMidLineLeavesTheServerServing)
{
    {
        Client client(server_->Port());
        // STOP has no line end. Reading the OK first shows that the server had handled the NOOP
        // before the block's end destroys this client.
        client.Send("NOOP\nSTOP");
        EXPECT_EQ(client.ReadLine(), "OK");
    }
    Client next(server_->Port());
    EXPECT_EQ(next.Command("NOOP"), "OK");
}

TEST_F(Protocol, TwoClientsAtOnceAreBothServed)
{
    Client first(server_->Port());
    Client second(server_->Port());
    first.Send("NOOP\nVERSION\n");
    second.Send("VERSION\nGET_SIZE\n");
    // Reading second while first is still connected fails on a server that finishes one connection
    // before taking the next.
    EXPECT_EQ(second.ReadLine(), "2.1");
    EXPECT_EQ(first.ReadLine(), "OK");
    EXPECT_EQ(first.ReadLine(), "2.1");
    EXPECT_EQ(second.ReadLine(), "200");

    // Many at once, each with a mix of commands.
    constexpr int kClients = 8, kRounds = 50;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&] {
            // An exception leaving a thread's function would end the test program. Caught here, it
            // leaves the remaining rounds uncounted, so good stays below 8 * 50 = 400.
            try {
                Client client(server_->Port());
                for (int i = 0; i < kRounds; ++i)
                    if (client.Command("NOOP") == "OK" && client.Command("GET_FILE_SIZE x") == "200")
                        ++good;
            } catch (const std::exception&) {
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, kClients * kRounds);
}

}  // namespace
