// SPDX-License-Identifier: GPL-2.0-or-later
// The size of the first directory entry that matches a path, over a small
// directory of real files, a subdirectory, links and a sparse file of 5 GiB.
#include "platform/os/FileSystemSize.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kHugeSize = (std::int64_t{5} << 30) + 3;  // beyond 32 bits

class FileSystemSizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written out of name order, so a match in listing order would show.
        larkspan::test::WriteFile(dir_ / "b.ts", std::string(300, 'b'));
        larkspan::test::WriteFile(dir_ / "a.ts", std::string(100, 'a'));
        larkspan::test::WriteFile(dir_ / "a1.ts", std::string(150, 'a'));
        larkspan::test::WriteFile(dir_ / "c.dat", std::string(7, 'c'));
        larkspan::test::WriteFile(dir_ / ".hidden", std::string(5, 'h'));
        larkspan::test::WriteFile(dir_ / "odd[1].ts", std::string(11, 'o'));
        larkspan::test::WriteFile(dir_ / "odd1.ts", std::string(22, 'o'));
        larkspan::test::WriteFile(dir_ / "back\\slash.ts", std::string(13, 's'));
        larkspan::test::WriteFile(dir_ / "backslash.ts", std::string(14, 's'));
        ASSERT_EQ(::mkdir((dir_.Path() + "sub").c_str(), 0700), 0);
        larkspan::test::WriteFile(dir_ / "sub/inner.ts", std::string(33, 'i'));
        ASSERT_EQ(::symlink("b.ts", (dir_.Path() + "link.ts").c_str()), 0);
        ASSERT_EQ(::symlink("gone", (dir_.Path() + "dangling.ts").c_str()), 0);

        const std::string huge = dir_.Path() + "huge.bin";
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const int truncated = ::ftruncate(fd, kHugeSize);
        ::close(fd);
        ASSERT_EQ(truncated, 0);
    }

    larkspan::test::TempDir dir_;
};

struct SizeCase {
    std::string path;  // "<dir>" stands for the scratch directory
    std::optional<std::int64_t> expected;  // none: nothing matches
};

TEST_KIND(FileSystemSizeTest, unit);
TEST_F(FileSystemSizeTest, FindsTheFirstMatchingEntry)
{
    const SizeCase cases[] = {
        {"<dir>a.ts", 100},
        {"<dir>b.ts", 300},
        {"<dir>missing.ts", std::nullopt},
        {"", std::nullopt},
        {"<dir>sub", 0},                     // a directory's size is 0
        {"<dir>sub/", std::nullopt},         // no name to match
        {"<dir>sub/inner.ts", 33},
        {"<dir>sub/*.ts", 33},
        {"<dir>nodir/*.ts", std::nullopt},
        {"<dir>a.ts/x", std::nullopt},
        {"<dir>huge.bin", kHugeSize},
        {"<dir>hu?e.*", kHugeSize},
        {"<dir>*.ts", 100},                  // a.ts before a1.ts, b.ts, ...
        {"<dir>a*", 100},
        {"<dir>?.ts", 100},
        {"<dir>b?ts", 300},
        {"<dir>*1.ts", 150},                 // a1.ts before odd1.ts
        {"<dir>s*", 0},                      // the directory sub
        {"<dir>*", 5},                       // .hidden; "." and ".." are no matches
        {"<dir>.*", 5},
        {"<dir>z*", std::nullopt},
        {"<dir>*.TS", std::nullopt},         // names keep their letter case
        {"<dir>odd[1].ts", 11},              // '[' is an ordinary byte
        {"<dir>odd[?].ts", 11},
        {"<dir>odd[*", 11},
        {"<dir>odd[12].ts", std::nullopt},
        {"<dir>back\\sl?sh.ts", 13},         // '\' is an ordinary byte
        {"<dir>link.ts", 300},               // a link is followed
        {"<dir>li?k.ts", 300},
        {"<dir>dangling.ts", 0},             // an entry, though it leads nowhere
        {"<dir>dangl*", 0},
        {"<dir>a.ts" + std::string(1, '\0') + "x", std::nullopt},
    };
    for (const SizeCase& c : cases) {
        std::string path = c.path;
        if (path.starts_with("<dir>"))
            path.replace(0, 5, dir_.Path());
        SCOPED_TRACE(path);
        std::int64_t size = -7;
        const bool found = FindFirstEntrySize(path, size);
        EXPECT_EQ(found, c.expected.has_value());
        EXPECT_EQ(size, c.expected.value_or(-7));  // untouched when nothing matches
    }
}

TEST_F(FileSystemSizeTest, NameWithoutDirectoryIsLookedUpInTheWorkingDirectory)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    std::int64_t literal = -1;
    std::int64_t pattern = -1;
    const bool foundLiteral = FindFirstEntrySize("b.ts", literal);
    const bool foundPattern = FindFirstEntrySize("b*", pattern);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(foundLiteral);
    EXPECT_EQ(literal, 300);
    EXPECT_TRUE(foundPattern);
    EXPECT_EQ(pattern, 300);
}

struct MatchCase {
    std::string pattern;
    std::string name;
    bool matches;
};

TEST_KIND(WildcardMatchTest, unit);
TEST(WildcardMatchTest, MatchesStarAndQuestionMarkOnly)
{
    const MatchCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"?", "a", true},
        {"a?c", "ac", false},
        {"a*b", "ab", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*.ts", "x.ts.ts", true},
        {"*a", "aab", false},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"\\*", "\\anything", true},
        {"\\*", "*", false},
        {std::string(40, '*') + "b", std::string(200, 'a'), false},
        {"*a*a*a*a*a*a*a*a*a*b", std::string(500, 'a'), false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.name);
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
    }
}

}  // namespace
