// transcript-replay RULES TOOL [ARG...]: stands in for TOOL and prints what
// the real tool once printed, on the same streams, in the same order, with
// its silences and its exit status (tests/transcripts/README.md).
//
// RULES names the transcript for a run, one rule a line:
//     TOOL WORD TRANSCRIPT [once]
// The first rule for TOOL whose WORD is one of the arguments ("*": any run;
// a WORD ending in '*': an argument that starts with the rest; WORD&WORD:
// both) is played.
// A rule marked once is played for one run only; the next run finds the
// rules after it. Every run is appended to RULES.log as
//     TOOL ARG ... -> TRANSCRIPT
// A run no rule covers prints "transcript-replay: no transcript for ..." on
// standard error and exits 127.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& text)
{
    std::string line = "transcript-replay: " + text + "\n";
    ssize_t w = ::write(2, line.data(), line.size());
    (void)w;
    ::_exit(127);
}

void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(141);  // nobody reads any more, as a tool killed by SIGPIPE
        done += static_cast<size_t>(n);
    }
}

// The text of a record with its escapes (\\, \r, \b, \t, \e, \xNN) undone.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'e':
                out += '\033';
                break;
            case 'x':
                if (i + 2 < text.size()) {
                    out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

void pauseMilliseconds(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void drainInput()
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return;
    }
}

void play(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "out" || word == "err")
            writeAll(word == "out" ? 1 : 2, unescape(rest) + "\n");
        else if (word == "out-part" || word == "err-part")
            writeAll(word == "out-part" ? 1 : 2, unescape(rest));
        else if (word == "pause")
            pauseMilliseconds(std::atol(rest.c_str()));
        else if (word == "drain")
            drainInput();
        else if (word == "exit")
            ::_exit(std::atoi(rest.c_str()));
        else if (word == "signal") {
            int signo = std::atoi(rest.c_str());
            ::signal(signo, SIG_DFL);
            ::raise(signo);
            pauseMilliseconds(1000);
            ::_exit(128 + signo);
        } else
            fail("unknown record \"" + word + "\" in " + path);
    }
    fail("no exit record in " + path);
}

bool wordMatches(const std::string& word, const std::vector<std::string>& args)
{
    size_t both = word.find('&');
    if (both != std::string::npos)
        return wordMatches(word.substr(0, both), args) && wordMatches(word.substr(both + 1), args);
    if (word == "*")
        return true;
    for (const std::string& a : args) {
        if (a == word)
            return true;
        if (!word.empty() && word.back() == '*' && a.compare(0, word.size() - 1, word, 0, word.size() - 1) == 0)
            return true;
    }
    return false;
}

// Claims rule n for this run: true for the first run that asks.
bool claim(const std::string& rules, int n)
{
    std::string marker = rules + ".used." + std::to_string(n);
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void logRun(const std::string& rules, const std::string& tool, const std::vector<std::string>& args,
            const std::string& transcript)
{
    std::string line = tool;
    for (const std::string& a : args)
        line += " " + a;
    line += " -> " + transcript + "\n";
    int fd = ::open((rules + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: transcript-replay RULES TOOL [ARG...]");
    std::string rules = argv[1];
    std::string tool = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    std::ifstream in(rules);
    if (!in)
        fail("cannot read " + rules);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::istringstream words(line);
        std::string ruleTool, word, transcript, once;
        if (!(words >> ruleTool >> word >> transcript) || ruleTool != tool || !wordMatches(word, args))
            continue;
        words >> once;
        if (once == "once" && !claim(rules, n))
            continue;
        logRun(rules, tool, args, transcript);
        play(transcript);
    }
    logRun(rules, tool, args, "(none)");
    std::string command = tool;
    for (const std::string& a : args)
        command += " " + a;
    fail("no transcript for " + command);
}
