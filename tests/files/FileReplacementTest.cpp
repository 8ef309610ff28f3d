// A new file that takes the place of the one at a path only once it is
// committed: until then the path holds what it held (nothing where nothing
// was), after it the path's file is the new one, reached as opening the path
// reaches it (through its symbolic links), with the mode of the file it
// replaces, and nothing is left beside it either way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/FileReplacement.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(none)";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry under a directory with its kind ("name", "name/" for a
// directory, "name -> target" for a link), sorted.
std::vector<std::string> tree(const std::string& directory, const std::string& prefix = "") {
    std::vector<std::string> names;
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        struct stat status {};
        lstat(path.c_str(), &status);
        if (S_ISDIR(status.st_mode)) {
            names.push_back(prefix + name + "/");
            for (const std::string& inner : tree(path, prefix + name + "/")) names.push_back(inner);
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096] = {};
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            names.push_back(prefix + name + " -> " + std::string(target, n > 0 ? n : 0));
        } else {
            names.push_back(prefix + name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool isLink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// What stands at the path "r.mat" of a directory before a new file is
// written there, and the file that opening the path reaches.
struct Start {
    const char* what;
    std::function<void(const std::string& directory)> make;
    const char* reached;  // relative to the directory
};

const std::vector<Start>& starts() {
    static const std::vector<Start> all = {
        {"no file", [](const std::string&) {}, "r.mat"},
        {"a file of its own mode",
         [](const std::string& d) {
             write(d + "/r.mat", "old");
             chmod((d + "/r.mat").c_str(), 0640);
         },
         "r.mat"},
        {"a link to a file in another directory",
         [](const std::string& d) {
             mkdir((d + "/sub").c_str(), 0755);
             write(d + "/sub/t.mat", "old");
             EXPECT_EQ(symlink("sub/t.mat", (d + "/r.mat").c_str()), 0);
         },
         "sub/t.mat"},
        {"a link to a link to a file",
         [](const std::string& d) {
             mkdir((d + "/sub").c_str(), 0755);
             write(d + "/sub/t.mat", "old");
             EXPECT_EQ(symlink("t.mat", (d + "/sub/l.mat").c_str()), 0);
             // An absolute link to a relative one.
             EXPECT_EQ(symlink((d + "/sub/l.mat").c_str(), (d + "/r.mat").c_str()), 0);
         },
         "sub/t.mat"},
        {"a link to no file",
         [](const std::string& d) {
             mkdir((d + "/sub").c_str(), 0755);
             EXPECT_EQ(symlink("sub/t.mat", (d + "/r.mat").c_str()), 0);
         },
         "sub/t.mat"},
    };
    return all;
}

// The mode that opening a new file for writing gives in a directory.
mode_t newFileMode(const std::string& directory) {
    const std::string probe = directory + "/probe";
    std::FILE* f = std::fopen(probe.c_str(), "wb+");
    if (f != nullptr) std::fclose(f);
    const mode_t mode = modeOf(probe);
    std::remove(probe.c_str());
    return mode;
}

// For each start: a new file not committed, then one committed.
TEST(FileReplacement, ANewFileTakesThePlaceOfTheOneThePathReachesOnceCommitted) {
    for (const Start& start : starts()) {
        SCOPED_TRACE(start.what);
        TemporaryDirectory directory("file_replacement_");
        ASSERT_FALSE(directory.path().empty());
        const std::string& d = directory.path();
        start.make(d);
        const std::string target = d + "/" + start.reached;
        const std::vector<std::string> before = tree(d);
        const std::string earlier = contents(target);
        const mode_t mode = modeOf(target) != 0 ? modeOf(target) : newFileMode(d);
        const bool link = isLink(d + "/r.mat");
        for (const bool committed : {false, true}) {
            SCOPED_TRACE(committed ? "committed" : "not committed");
            FileReplacement replacement(d + "/r.mat");
            std::FILE* stream = replacement.open();
            ASSERT_NE(stream, nullptr) << std::strerror(errno);
            EXPECT_EQ(std::fputs("new", stream), 1);
            EXPECT_EQ(std::fflush(stream), 0);
            EXPECT_EQ(contents(target), earlier);
            if (committed) {
                ASSERT_TRUE(replacement.commit(stream)) << std::strerror(errno);
                EXPECT_EQ(contents(target), "new");
                // What follows goes to the file now at the path.
                EXPECT_EQ(std::fputs(" and more", stream), 1);
            }
            EXPECT_EQ(std::fclose(stream), 0);
        }
        EXPECT_EQ(contents(target), "new and more");
        EXPECT_EQ(isLink(d + "/r.mat"), link);
        EXPECT_EQ(modeOf(target), mode);
        std::vector<std::string> after = before;
        if (earlier == "(none)") after.push_back(start.reached);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(tree(d), after);
    }
}

// Permissions that an administrator does not meet: tried only without its
// rights.
TEST(FileReplacement, AFileThatMayNotBeWrittenIsRefusedAndOneInAClosedDirectoryWrittenInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "an administrator may write any file";
    TemporaryDirectory directory("file_replacement_");
    ASSERT_FALSE(directory.path().empty());
    const std::string& d = directory.path();
    write(d + "/r.mat", "old");
    chmod((d + "/r.mat").c_str(), 0444);
    {
        FileReplacement replacement(d + "/r.mat");
        errno = 0;
        EXPECT_EQ(replacement.open(), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(contents(d + "/r.mat"), "old");
    EXPECT_EQ(tree(d), std::vector<std::string>{"r.mat"});

    // A file this process may write in a directory where it may make none:
    // written in place, as opening it for writing does.
    chmod((d + "/r.mat").c_str(), 0644);
    chmod(d.c_str(), 0555);
    {
        FileReplacement replacement(d + "/r.mat");
        std::FILE* stream = replacement.open();
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        EXPECT_EQ(std::fputs("new", stream), 1);
        EXPECT_TRUE(replacement.commit(stream));
        std::fclose(stream);
    }
    chmod(d.c_str(), 0755);
    EXPECT_EQ(contents(d + "/r.mat"), "new");
    EXPECT_EQ(tree(d), std::vector<std::string>{"r.mat"});
}

}  // namespace
