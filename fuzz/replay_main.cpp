// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a fuzz target over files and directories of inputs, once each: the
// corpus and every finding kept as a regression case.
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that defines no initializer still links. The symbol's address is then null,
// which main tests before it calls.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

namespace {
void RunFile(const fs::path& path)
{
    // The buffer has to outlive the call, because the target gets a pointer into it and no copy.
    // An empty file reaches the target as size 0.
    const std::string bytes = larkspan::test::ReadFile(path.string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
}

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory iteration comes in no specified order; sorting makes each replay run its
            // inputs in the same sequence.
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                RunFile(file);
                ++runs;
            }
        } else {
            RunFile(arg);
            ++runs;
        }
    }
    std::printf("%zu inputs ran\n", runs);
    // A replay that found no input, such as one over an empty directory, exits with 1 so that it
    // cannot pass as a success.
    return runs > 0 ? 0 : 1;
}
