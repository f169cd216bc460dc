// Runs a program (never through a shell) and collects what it writes.
#pragma once

#include <string>
#include <vector>

struct TProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Waits at most 60 s, then kills the program.
TProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args);
