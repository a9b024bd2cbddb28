// Running the built lumtool as a whole process from the tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

extern char **environ;

namespace lum_test {

struct tool_outcome {
    int status = -1;  // the exit code, 128 + the signal that ended it, -1 when it did not start
    std::string out, err;
};

// Runs lumtool with args (no shell between), its stdout and stderr caught in
// files of a scratch directory of its own; envp is the environment it gets
// (this process's own when null).
inline tool_outcome run_lumtool(const std::vector<std::string> &args, char *const *envp = nullptr) {
    scratch_dir tmp;
    const std::string out = tmp.file("out"), err = tmp.file("err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv{const_cast<char *>(LUMTOOL_PATH)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    tool_outcome r;
    pid_t pid;
    if (posix_spawn(&pid, LUMTOOL_PATH, &fa, nullptr, argv.data(), envp ? envp : environ) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    const std::vector<uint8_t> o = read_all(out), e = read_all(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

struct tool_result {
    int status;          // the exit code, -1 when it did not exit
    std::string output;  // stdout and stderr as one stream
};

// Runs "lumtool ARGS" through the shell, stdout and stderr together.
inline tool_result lumtool(const std::string &args) {
    std::string out;
    int status = -1;
    if (FILE *p = popen((std::string(LUMTOOL_PATH) + " " + args + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        status = pclose(p);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A path quoted for the shell.
inline std::string q(const std::string &path) { return "'" + path + "'"; }

// Files in a directory whose names start with a dot (temporary names).
inline int hidden_files(const std::string &dir) {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') n++;
    return n;
}

}  // namespace lum_test
