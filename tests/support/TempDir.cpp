// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace larkspan::test {

namespace fs = std::filesystem;

// Makes a uniquely named directory that lives as long as its object, and moves whole files in
// binary: a failed write throws, while a failed read gives an empty string.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "larkspan-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer; afterwards
    // pattern holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir()
{
    // Errors are collected here instead of thrown, since an exception leaving a destructor ends
    // the program.
    std::error_code ec;
    // A test may have made parts unwritable; give them back first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace larkspan::test
