// Compound files made by the Debian tools at test time (libgsf's gsf), and
// their contents as python3-olefile reads them, to confirm what was made.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

extern char **environ;

namespace lum_test {

struct run_result {
    int status = -1;
    std::string out;
};

// Runs argv[0] with the arguments, stdout caught; stderr goes to /dev/null.
inline run_result run_program(const std::vector<std::string> &args, const std::string &scratch) {
    run_result r;
    const std::string out = scratch + "/.stdout";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(out, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return r;
}

inline bool have_program(const char *path) { return access(path, X_OK) == 0; }

constexpr const char *GSF = "/usr/bin/gsf";
constexpr const char *PYTHON = "/usr/bin/python3";

// A compound file made by gsf from a tree of names: a name ending in '/' is
// a storage, any other a stream with a few bytes; "a/b" puts b inside a.
inline std::string gsf_file(const scratch_dir &dir, const std::string &name,
                            const std::vector<std::string> &tree) {
    const std::string stage = dir.file(name + ".stage");
    std::filesystem::create_directories(stage);
    std::set<std::string> top;
    for (const std::string &t : tree) {
        std::string path = stage + "/" + t;
        top.insert(t.substr(0, t.find('/')));
        if (t.back() == '/') {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << "stream " << t;
        }
    }
    const std::string out = dir.file(name);
    std::vector<std::string> args{GSF, "createole", out};
    for (const std::string &t : top) args.push_back(stage + "/" + t);
    run_result r = run_program(args, dir.path());
    EXPECT_EQ(r.status, 0) << "gsf createole " << name;
    return out;
}

// The elements of the root storage as olefile lists them: (name, kind) with
// kind 1 storage, 2 stream.
inline std::set<std::pair<std::string, int>> olefile_root(const scratch_dir &dir, const std::string &path) {
    const char *script =
        "import olefile, sys\n"
        "o = olefile.OleFileIO(sys.argv[1])\n"
        "for k in o.root.kids:\n"
        "    print(k.name.encode('unicode_escape').decode(), k.entry_type)\n";
    run_result r = run_program({PYTHON, "-c", script, path}, dir.path());
    std::set<std::pair<std::string, int>> found;
    if (r.status != 0) {
        found.insert({"<olefile failed>", r.status});
        return found;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t space = line.rfind(' ');
        found.insert({line.substr(0, space), std::stoi(line.substr(space + 1))});
    }
    return found;
}

}  // namespace lum_test
