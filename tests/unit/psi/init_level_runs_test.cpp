// The runs of init files that qm_init.ps reads at language level 2: a file
// may be listed only when it switches to level 2 for its whole run itself,
// so that reading it at level 2 instead of level 1 changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/iconf.h"

namespace {

std::string read_init_file(const std::string &name)
{
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/Resource/Init/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file that are not blank and not comments alone.
std::vector<std::string> statements(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '%')
            continue;
        out.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
    }
    return out;
}

// The string of file names the INITFILES loop searches, as PostScript reads
// it (a backslash before a newline continues the line).
std::string listed_string()
{
    const std::string text = read_init_file("qm_init.ps");
    const size_t loop = text.find("\nINITFILES {");
    EXPECT_NE(loop, std::string::npos);
    const size_t open = text.find('(', loop);
    const size_t close = text.find(")\n  1 index search", loop);
    EXPECT_NE(open, std::string::npos);
    EXPECT_NE(close, std::string::npos);
    if (loop == std::string::npos || open == std::string::npos || close == std::string::npos ||
        close < open)
        return "";
    std::string list = text.substr(open + 1, close - open - 1);
    for (size_t at; (at = list.find("\\\n")) != std::string::npos;)
        list.erase(at, 2);
    return list;
}

std::vector<std::string> listed_files()
{
    std::vector<std::string> names;
    std::istringstream in(listed_string());
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

std::vector<std::string> init_file_array()
{
    std::vector<std::string> out;
    for (const ref *arr = qm_init_file_array; arr->value.const_bytes != nullptr; ++arr)
        out.emplace_back(reinterpret_cast<const char *>(arr->value.const_bytes), r_size(arr));
    return out;
}

TEST(InitLevelRuns, EveryListedFileSwitchesToLevelTwoForItsWholeRun)
{
    const std::vector<std::string> names = listed_files();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        const std::vector<std::string> lines = statements(read_init_file(name));
        ASSERT_FALSE(lines.empty()) << name;
        // The first statement switches up (from level 1 only, or always) ...
        EXPECT_TRUE(lines.front() == ".languagelevel dup 2 lt { 2 .setlanguagelevel } if" ||
                    lines.front() == ".languagelevel 2 .setlanguagelevel")
            << name << ": " << lines.front();
        // ... and one statement alone switches back to the level it found.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(".setlanguagelevel")), 1)
            << name;
    }
}

TEST(InitLevelRuns, ListedFilesAreReadInRunsOfTheInitFileArray)
{
    const std::vector<std::string> names = listed_files();
    const std::vector<std::string> files = init_file_array();
    // The loop searches the string: an init file not listed must not be
    // found in it as part of a listed name.
    const std::string list = listed_string();
    for (const std::string &file : files)
        if (std::count(names.begin(), names.end(), file) == 0)
            EXPECT_EQ(list.find(file), std::string::npos) << file << " occurs in the list";
    auto listed = [&](size_t i) {
        return i < files.size() && std::count(names.begin(), names.end(), files[i]) != 0;
    };
    for (const std::string &name : names) {
        const auto at = std::find(files.begin(), files.end(), name);
        ASSERT_NE(at, files.end()) << name << " is not an init file";
        // A file alone in its run spares no switch: it has a listed neighbour.
        const size_t i = size_t(at - files.begin());
        EXPECT_TRUE((i > 0 && listed(i - 1)) || listed(i + 1)) << name;
    }
}

}  // namespace
