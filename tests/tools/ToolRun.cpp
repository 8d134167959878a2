/*
 * Starts tools as child processes, captures what they print and gives a test its own temporary
 * directory with a simulated world in it. runPlain and World::run differ in the program path and
 * environment they prepare, then share spawn; runStoppingAt has its own read loop because it must
 * react while the tool is still running. The World constructor initialises the state through
 * drivesim, and later runs find it through an environment variable.
 */
#include "ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tooltest {

std::string binDir() { return DZ_TOOLS_BIN; }

// Makes one pass with the unfinished line in `carried`. For "ab12\b\b34\n" the first backspace
// returns "ab12", the two erase "12", and the line feed returns "ab34". A tail without a
// terminator is returned as well, so a caller reading live output has to drop it.
std::vector<std::string> serverLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string carried;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(carried);
            carried.clear();
            ++i;
            if (i < text.size() && text[i] == '\n')
                ++i;
        } else if (c == '\b') {
            lines.push_back(carried);
            while (i < text.size() && text[i] == '\b') {
                if (!carried.empty())
                    carried.pop_back();
                ++i;
            }
        } else {
            carried += c;
            ++i;
        }
    }
    if (!carried.empty())
        lines.push_back(carried);
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) { return countLines(lines, prefix) > 0; }

int countLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

// Ends when the last write end of the pipe is closed, so a caller must close its own copy first or
// this blocks forever.
static std::string drain(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

static Result spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool merged,
                    const std::string& stdinFile, const std::string& cwd)
{
    Result r;
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Without a given file the tool reads from /dev/null, so it meets end of file instead of
        // waiting on the terminal.
        int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(outp[1], 1);
        // When merged, both streams share one pipe and keep the order in which they were written;
        // the stderr pipe then stays empty.
        dup2(merged ? outp[1] : errp[1], 2);
        close(outp[0]);
        close(errp[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(129);
        // putenv keeps the pointer it is given, hence the copy. This runs in the child, so the
        // test's own environment stays unchanged.
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::vector<char*> av;
        for (const std::string& a : argv)
            av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(128);
    }
    close(outp[1]);
    close(errp[1]);
    // Read both pipes without deadlock: stderr is small, drained after a fork.
    std::string errText;
    pid_t reader = -1;
    int errCopy[2];
    if (pipe(errCopy) == 0) {
        // The helper process collects stderr while the parent drains stdout. Read one after the
        // other, a tool blocked on a full stderr pipe would never close stdout.
        reader = fork();
        if (reader == 0) {
            close(outp[0]);
            close(errCopy[0]);
            std::string e = drain(errp[0]);
            if (write(errCopy[1], e.data(), e.size()) < 0)
                _exit(1);
            _exit(0);
        }
        close(errCopy[1]);
    }
    close(errp[0]);
    r.out = drain(outp[0]);
    close(outp[0]);
    if (reader > 0) {
        // Drain before waiting: a helper with more text than the pipe holds cannot exit until it
        // is read.
        errText = drain(errCopy[0]);
        close(errCopy[0]);
        waitpid(reader, nullptr, 0);
    }
    r.err = errText;
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit statuses end at 255, so adding 1000 keeps signals apart: a tool killed by SIGTERM (15)
    // gives 1015.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
    return r;
}

Result runPlain(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& cwd)
{
    return spawn(argv, extraEnv, true, "", cwd);
}

World::World()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "dzsimXXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char* d = mkdtemp(buf.data());
    if (!d)
        throw std::runtime_error("mkdtemp failed");
    dir_ = d;
    // Needs dir_ to be set, since run() builds the world's path from it.
    sim({"init", "--timescale", "0"});
}

World::~World()
{
    // The state is kept after a failure so that it can be examined. The error code overload keeps
    // remove_all from throwing out of the destructor.
    if (!::testing::Test::HasFailure()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    } else {
        fprintf(stderr, "simulated world kept in %s\n", dir_.c_str());
    }
}

Result World::run(const std::string& program, const std::vector<std::string>& args, bool merged,
                  const std::string& stdinFile, const std::vector<std::string>& extraEnv) const
{
    std::vector<std::string> argv{binDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"DORizuverSimulation=" + dir_ + "/world"};
    // Added last, so an extra entry with the same name replaces the world's setting when the child
    // applies them in order.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return spawn(argv, env, merged, stdinFile, "");
}

Result World::runStoppingAt(const std::string& program, const std::vector<std::string>& args, const std::string& when,
                            int reactionMs, bool* stopped) const
{
    Result r;
    if (stopped)
        *stopped = false;
    int outp[2];
    if (pipe(outp) != 0)
        return r;
    std::string env = "DORizuverSimulation=" + dir_ + "/world";
    std::string path = binDir() + "/" + program;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(outp[1], 1);
        dup2(outp[1], 2);
        close(outp[0]);
        close(outp[1]);
        putenv(env.data());
        std::vector<char*> av{path.data()};
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            av.push_back(a.data());
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(128);
    }
    close(outp[1]);
    bool sent = false;
    char buf[4096];
    ssize_t n;
    // Reading goes on after the signal until end of file, which captures the tool's closing
    // messages and keeps it from blocking on a full pipe. The whole text is split again for each
    // chunk, so a line cut between two reads is still matched.
    while ((n = read(outp[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, (size_t)n);
        if (sent)
            continue;
        // Only complete lines count: the server sees a line at its terminator.
        std::vector<std::string> lines = serverLines(r.out);
        char last = r.out.back();
        if (last != '\n' && last != '\r' && last != '\b' && !lines.empty())
            lines.pop_back();
        for (const std::string& l : lines)
            if (l.find(when) != std::string::npos) {
                usleep((useconds_t)reactionMs * 1000);
                kill(pid, SIGTERM);
                sent = true;
                break;
            }
    }
    close(outp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
    if (stopped)
        *stopped = sent;
    return r;
}

std::string World::sim(const std::vector<std::string>& args) const
{
    Result r = run("drivesim", args);
    EXPECT_EQ(0, r.rc) << "drivesim failed: " << r.err;
    return r.out;
}

std::string World::image(const std::string& drive) const
{
    // drivesim ends its answer with a newline, which would otherwise become part of the file name.
    std::string p = sim({"image", drive});
    while (!p.empty() && p.back() == '\n')
        p.pop_back();
    return p;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void makeIso(const std::string& dir, const std::string& image, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{"mkisofs", "-quiet", "-R", "-J"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-o", image, dir});
    Result r = runPlain(argv);
    // ASSERT_EQ leaves only this function; the calling test continues with the failure recorded.
    ASSERT_EQ(0, r.rc) << r.out;
}

}  // namespace tooltest
