// larkspan-graph's commands on graph files: save, show, check. Each takes
// the command's arguments and returns the exit status.
#pragma once

#include <string>
#include <vector>

int SaveCommand(const std::vector<std::string>& args);
int ShowCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
