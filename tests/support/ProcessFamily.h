#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

// Process `root` and every process below it, read from /proc: what a benchmark counts as
// one application (WebKit's web and network processes are its children).
inline std::vector<int> processFamily(int root)
{
    std::map<int, std::vector<int>> children;
    for (const auto& entry : std::filesystem::directory_iterator{"/proc"}) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat{entry.path() / "stat"};
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest{line.substr(close + 2)};
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<int> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int child : children[all[i]])
            all.push_back(child);
    return all;
}

} // namespace velmora::testing
