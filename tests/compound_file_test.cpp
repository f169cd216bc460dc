// SPDX-License-Identifier: GPL-2.0-or-later
// Graph files are compound files read through libgsf: what StgIsStorageFile,
// StgOpenStorage and OpenStream say about real files on disk.
#include "platform/com/DirectShow.h"
#include "platform/storage/CompoundFile.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

using namespace larkspan::test;

namespace {

// Exercises the compound file functions on real files in a temporary directory. The tests go from
// recognising a file, through opening its storage and then a stream in it, to the codes and texts
// of failures. A storage has to be open before a stream can be asked for, and both are held in
// ComPtr. Files are written by SaveGraph or WriteFile, so a valid graph and a bad file differ in
// content, not in how they are opened.
constexpr DWORD kStorageMode = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ;
// OpenStream is given exclusive sharing, which COM structured storage demands for streams, unlike
// the deny-write mode used on the file.
constexpr DWORD kStreamMode = STGM_SHARE_EXCLUSIVE | STGM_READ;

// The storage calls take UTF-16 names. Callers pass c_str() of the temporary, which lives until
// the end of the full expression and so through the call.
std::u16string Wide(const std::string& path) { return TextToUtf16(path); }

class CompoundFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files of one test are not seen by another.
    TempDir dir;
};

struct StorageFileCase {
    const char* what;
    std::function<void(const std::string& path)> make;
    HRESULT expected;
};

TEST_KIND(CompoundFileTest, unit);
TEST_F(CompoundFileTest, StgIsStorageFileAcceptsOnlyWholeCompoundFiles)
{
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // The array has no terminating NUL, so the length comes from sizeof: 8 bytes.
    const std::string signatureOnly(reinterpret_cast<const char*>(signature), sizeof signature);
    const StorageFileCase cases[] = {
        {"graph file", [](const std::string& p) { SaveGraph(p, "fakesrc ! filesink"); }, S_OK},
        {"plain text", [](const std::string& p) { WriteFile(p, "fakesrc ! filesink\n"); }, S_FALSE},
        {"empty file", [](const std::string& p) { WriteFile(p, ""); }, S_FALSE},
        {"signature and nothing else", [&](const std::string& p) { WriteFile(p, signatureOnly); }, S_FALSE},
        {"signature and garbage", [&](const std::string& p) { WriteFile(p, signatureOnly + std::string(600, 'x')); },
         S_FALSE},
        {"missing file", [](const std::string&) {}, HRESULT_FROM_ERRNO(ENOENT)},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, HRESULT_FROM_ERRNO(EISDIR)},
    };
    int n = 0;
    for (const StorageFileCase& c : cases) {
        // A numbered name per row keeps the file or directory of one row from standing in the way
        // of the next; the "missing file" row relies on its name being unused.
        const std::string path = dir / ("case" + std::to_string(n++));
        c.make(path);
        // S_FALSE is a success code meaning "readable, but no compound file"; a path that cannot
        // be read as a file gives an errno-based failure instead. Comparing exact codes keeps the
        // two apart, where SUCCEEDED() would not.
        EXPECT_EQ(StgIsStorageFile(Wide(path).c_str()), c.expected) << c.what;
    }
}

TEST_F(CompoundFileTest, TheGraphStreamReadsBackByteForByte)
{
    // Non-ASCII text, in a file whose name is not ASCII either.
    const std::string description = "videotestsrc ! filesink name=dump location=\"/tmp/Café – 東京.ts\"";
    const std::string path = dir / "Grafik ü.grf";
    SaveGraph(path, description);

    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, kStorageMode, nullptr, 0, storage.put()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(u"ActiveMovieGraph", nullptr, kStreamMode, 0, stream.put()), S_OK);
    // Small reads must join up to the whole text, and the end reads as 0.
    std::string read;
    // Three bytes are fewer than most of the text needs and do not line up with its characters:
    // "é" takes two bytes in UTF-8 and "東" three, so reads may cut a character in half.
    char chunk[3];
    ULONG got = 0;
    while (stream->Read(chunk, sizeof chunk, &got) == S_OK && got > 0)
        read.append(chunk, got);
    EXPECT_EQ(read, description);
    EXPECT_EQ(got, 0u);
}

TEST_F(CompoundFileTest, FailuresHaveDistinctCodesAndTexts)
{
    const std::string graphFile = dir / "graph.grf";
    SaveGraph(graphFile, "fakesrc ! filesink");
    const std::string textFile = dir / "text.grf";
    WriteFile(textFile, "fakesrc ! filesink");

    ComPtr<IStorage> storage;
    const HRESULT missing =
        StgOpenStorage(Wide(dir / "none.grf").c_str(), nullptr, kStorageMode, nullptr, 0, storage.put());
    const HRESULT notCompound = StgOpenStorage(Wide(textFile).c_str(), nullptr, kStorageMode, nullptr, 0, storage.put());
    ASSERT_EQ(StgOpenStorage(Wide(graphFile).c_str(), nullptr, kStorageMode, nullptr, 0, storage.put()), S_OK);
    ComPtr<IStream> stream;
    // Must come before the next StgOpenStorage, which reuses the storage pointer this call needs.
    const HRESULT noStream = storage->OpenStream(u"OtherStream", nullptr, kStreamMode, 0, stream.put());
    // The same file opened a moment ago with kStorageMode, so the refusal can come only from the
    // added mode bit.
    const HRESULT forWriting =
        StgOpenStorage(Wide(graphFile).c_str(), nullptr, kStorageMode | 0x2, nullptr, 0, storage.put());

    EXPECT_EQ(missing, HRESULT_FROM_ERRNO(ENOENT));
    EXPECT_EQ(notCompound, STG_E_INVALIDHEADER);
    EXPECT_EQ(noStream, STG_E_FILENOTFOUND);
    EXPECT_EQ(forWriting, STG_E_INVALIDFLAG);
    EXPECT_FALSE(stream);
    // Equal texts collapse in a set, so five entries at the end prove five different messages.
    // STG_E_READFAULT joins for its text alone; no step above provokes it.
    std::set<std::string> texts;
    for (HRESULT code : {missing, notCompound, noStream, forWriting, STG_E_READFAULT}) {
        EXPECT_TRUE(FAILED(code));
        const std::string text = SystemErrorText(code);
        EXPECT_FALSE(text.empty()) << std::hex << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 5u);
}

}  // namespace
