#pragma once

// Runs the real orvanta (build/bin/orvanta) for the client's tests: with a
// clean environment of its own, with its output in files, or on a
// pseudo-terminal as a person would see it.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServerInstance.h"
#include "TempDir.h"

// In the child: becomes orvanta with exactly these arguments and environment.
[[noreturn]] inline void execOrvanta(const std::string& bin, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env)
{
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs build/bin/orvanta with a clean environment of its own: no config
// file of the person running the tests, no password unless given.
struct Orvanta {
    TempDir home{"dz-orvanta-home"};
    std::vector<std::string> env;

    explicit Orvanta(int port, bool withLogin = true)
    {
        env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "ORVANTA_PORT=" + std::to_string(port),
               "ORVANTA_HOST=127.0.0.1", "XDG_RUNTIME_DIR=" + home.path()};
        if (withLogin) {
            env.push_back("ORVANTA_USER=bob");
            env.push_back("ORVANTA_PASSWORD=secret");
        }
    }

    pid_t spawn(const std::vector<std::string>& args)
    {
        std::string bin = ServerInstance::binary("orvanta");
        // What an earlier run printed must not be read as this one's.
        writeFile(home.file("stdout"), "");
        writeFile(home.file("stderr"), "");
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(home.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(home.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setsid();  // no terminal: no password prompt can wait
            execOrvanta(bin, args, env);
        }
        return pid;
    }

    RunResult wait(pid_t pid)
    {
        RunResult r;
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = readFile(home.file("stdout"));
        r.err = readFile(home.file("stderr"));
        return r;
    }

    RunResult run(const std::vector<std::string>& args) { return wait(spawn(args)); }
};

// Reads everything a child on a pseudo-terminal writes until it ends.
inline std::string runOnTerminal(Orvanta& orvanta, const std::vector<std::string>& args, int& status)
{
    int master = -1;
    std::string bin = ServerInstance::binary("orvanta");
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<std::string> env = orvanta.env;
        env.push_back("TERM=xterm");
        execOrvanta(bin, args, env);
    }
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return all;
}
