/*
 * Fills a Settings from a "key = value" file and then from environment variables, and finds the
 * login password. The file's lines go through Settings::apply, which hands numbers and
 * fingerprints to the parse functions; port and timeout from the environment use the same ones, so
 * the same limits hold. A later value replaces an earlier one, so loadDefaults has to run before
 * command line values are stored. A setting that cannot be used raises UsageError with its place
 * in front, such as path:3. obtainPassword works on the finished settings, since it looks at
 * passwordFile and user.
 */
#include "Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "Errors.h"

namespace {

// The \r in the set lets a file with CRLF line ends work, as getline removes just the \n. Text of
// nothing but blanks becomes empty, which loadDefaults skips.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// ORVANTA_CONFIG counts even when set to nothing: the path is then empty and loadDefaults reads no
// file. The other two variables must be non-empty to be used.
std::string configPath()
{
    if (const char* p = std::getenv("ORVANTA_CONFIG"))
        return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/orvanta/config";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/orvanta/config";
    return "";
}

}  // namespace

namespace {

// A whole number from low to high; UsageError with where and the wanted range otherwise.
int parseSetting(const std::string& text, const std::string& where, long low, long high, const std::string& wanted)
{
    // strtol reports overflow through errno alone, so errno is cleared first. The end pointer
    // rejects trailing text such as "80x". Empty text needs its own test, because it would
    // otherwise read as 0, which is a valid timeout.
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || errno != 0 || v < low || v > high)
        throw UsageError(where + ": " + wanted + ", not " + text);
    // The cast loses nothing as long as callers keep low and high within int, as both below do.
    return static_cast<int>(v);
}

}  // namespace

int parsePort(const std::string& text, const std::string& where)
{
    return parseSetting(text, where, 1, 65535, "not a port number");
}

int parseTimeout(const std::string& text, const std::string& where)
{
    return parseSetting(text, where, 0, 86400, "the timeout wants seconds from 0 (wait for ever) to 86400");
}

// Collects the hex digits after the prefix and skips colons wherever they stand, then wants
// exactly 64 digits. The prefix matches in either case. The text is returned as written, colons
// and case included, so whoever compares it must allow for both spellings.
std::string parseFingerprint(const std::string& text, const std::string& where)
{
    std::string digits;
    bool ok = text.size() > 7 && strncasecmp(text.c_str(), "SHA256:", 7) == 0;
    for (size_t i = 7; ok && i < text.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])))
            digits += text[i];
        else if (text[i] != ':')
            ok = false;
    }
    if (!ok || digits.size() != 64)
        throw UsageError(where + ": a fingerprint is SHA256: and 64 hex digits (as the server's log shows it), not " +
                         text);
    return text;
}

// Shared by the lines of the config file; where is used just to begin the error texts. The texts
// for a refused password and an unknown key leave the value out, so a password in the file is not
// printed.
void Settings::apply(const std::string& key, const std::string& value, const std::string& where)
{
    if (key == "host")
        host = value;
    else if (key == "port")
        port = parsePort(value, where);
    else if (key == "user")
        user = value;
    else if (key == "password-file")
        passwordFile = value;
    else if (key == "timeout")
        timeout = parseTimeout(value, where);
    else if (key == "tls") {
        // An empty value means on, so "tls =" works like a bare "tls" line. The words are matched
        // in lower case.
        if (value == "on" || value == "yes" || value == "true" || value == "1" || value.empty())
            tls = true;
        else if (value == "off" || value == "no" || value == "false" || value == "0")
            tls = false;
        else
            throw UsageError(where + ": tls is on or off, not " + value);
    } else if (key == "fingerprint") {
        fingerprint = parseFingerprint(value, where);
        // A config with a fingerprint line needs no tls line of its own.
        tls = true;
    } else if (key == "password")
        throw UsageError(where + ": a password is not kept in the config file; name a password-file (mode 600)");
    else
        throw UsageError(where + ": unknown setting " + key);
}

void Settings::loadDefaults()
{
    std::string path = configPath();
    if (!path.empty()) {
        // A file that does not exist or cannot be opened is no error: the loop does not run and
        // the defaults stay.
        std::ifstream in(path);
        std::string line;
        int number = 0;
        while (in && std::getline(in, line)) {
            ++number;
            line = trim(line);
            if (line.empty() || line[0] == '#')
                continue;
            // The first = splits the line, so a value may contain more of them: "user = a=b" gives
            // the user "a=b". A # counts as a comment just at the start of a line; further on it
            // belongs to the value.
            size_t eq = line.find('=');
            std::string where = path + ":" + std::to_string(number);
            if (eq == std::string::npos && line == "tls") {
                apply("tls", "on", where);
                continue;
            }
            if (eq == std::string::npos)
                throw UsageError(where + ": expected key = value");
            apply(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), where);
        }
    }
    // A variable that is set but empty is treated as unset and leaves the file's value in place.
    if (const char* h = std::getenv("ORVANTA_HOST"); h && *h)
        host = h;
    if (const char* p = std::getenv("ORVANTA_PORT"); p && *p)
        port = parsePort(p, "ORVANTA_PORT");
    if (const char* u = std::getenv("ORVANTA_USER"); u && *u)
        user = u;
    if (const char* t = std::getenv("ORVANTA_TIMEOUT"); t && *t)
        timeout = parseTimeout(t, "ORVANTA_TIMEOUT");
}

namespace {

std::string readPasswordFile(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // linked password file is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw UsageError("cannot read the password file " + path + ": " + std::strerror(errno));
    // The checks use the open descriptor and not the path, so they hold for the very file that is
    // read below, even if the name is pointed elsewhere meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw UsageError("the password file " + path + " is not a regular file");
    }
    // Any group or other bit is refused, not just reading: 0640 & 077 is 040 and fails, 0600 gives
    // 0 and passes.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw UsageError("the password file " + path + " may be read by others; chmod 600 it");
    }
    // Reading stops once about 4 KB are held, which bounds the memory for a wrongly named big
    // file.
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 4096)
        text.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// Talks to /dev/tty and not to stdin, so the prompt works while stdin or stdout is redirected.
std::string promptPassword(const std::string& user)
{
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw ConnectFailed("no password for " + user +
                            ": set ORVANTA_PASSWORD, name a --password-file or run on a terminal");
    std::string prompt = "Password for " + user + ": ";
    // A failed write of the prompt is passed over; the password can still be typed.
    if (::write(tty, prompt.data(), prompt.size()) < 0) {
    }
    struct termios old;
    // The old state is kept for putting back below. If it cannot be read, the echo is left alone
    // and nothing is restored.
    bool echoOff = ::tcgetattr(tty, &old) == 0;
    if (echoOff) {
        struct termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still shows the newline of the Enter key, so later output starts
        // on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c;
    // End of input or a read error ends the password just as Enter does, so the result may be
    // empty.
    while (::read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password += c;
    if (echoOff)
        ::tcsetattr(tty, TCSAFLUSH, &old);
    ::close(tty);
    return password;
}

}  // namespace

std::string obtainPassword(const Settings& settings)
{
    // Unlike the variables in loadDefaults, this one counts even when empty: an empty password is
    // returned and neither the file nor the terminal is tried.
    if (const char* p = std::getenv("ORVANTA_PASSWORD"))
        return p;
    if (!settings.passwordFile.empty())
        return readPasswordFile(settings.passwordFile);
    return promptPassword(settings.user);
}
