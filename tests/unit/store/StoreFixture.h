#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <memory>
#include <string>

#include "TempDir.h"
#include "base/InputStream.h"
#include "config/Config.h"
#include "protocol/Server.h"
#include "store/Session.h"
#include "store/Store.h"

// A spool directory of its own with a configuration pointing at it, and
// connection objects without a socket to own the sessions.
class StoreFixture : public ::testing::Test {
protected:
    TempDir dir{"dz-store"};
    std::string spool;

    void configure(const std::string& extra = "")
    {
        spool = dir.file("spool");
        ::mkdir(spool.c_str(), 0700);
        ::mkdir(dir.file("etc").c_str(), 0700);
        ::mkdir(dir.file("log").c_str(), 0700);
        // A key given in extra replaces the fixture's default for it.
        std::string defaults;
        for (const char* line : {"reservedMBytes=0\n", "maxOpenSessions=3\n"}) {
            std::string key(line, std::strchr(line, '=') + 1);
            if (extra.compare(0, key.size(), key) != 0 && extra.find("\n" + key) == std::string::npos)
                defaults += line;
        }
        writeFile(dir.file("etc/config"),
                  "spoolDir=" + spool + "\nlogDir=" + dir.file("log") + "\n" + defaults + extra);
        Config::loadForTest(String(dir.file("etc").c_str()));
    }

    std::unique_ptr<Server> connection() { return std::make_unique<Server>(-1, nullptr); }

    std::string sessionDir(const char* name) { return spool + "/" + name; }

    // Moves a directory's modification time into the past.
    static void age(const std::string& path, int seconds)
    {
        struct utimbuf t;
        t.actime = t.modtime = ::time(nullptr) - seconds;
        ::utime(path.c_str(), &t);
    }

    static long fileSize(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }

    static bool isLink(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

// Bytes a test writes into a pipe and an InputStream reads, like a client's
// upload following its command line.
class PipeStream {
public:
    explicit PipeStream(const std::string& bytes, bool closeWriter = true)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        readFd = fds[0];
        writeFd = fds[1];
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(writeFd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (closeWriter)
            closeWrite();
        stream = std::make_unique<InputStream>(readFd, 4096);
    }
    ~PipeStream()
    {
        closeWrite();
        ::close(readFd);
    }
    void closeWrite()
    {
        if (writeFd >= 0)
            ::close(writeFd);
        writeFd = -1;
    }
    InputStream& in() { return *stream; }
    // What is left unread.
    std::string rest()
    {
        std::string out;
        char buf[4096];
        int n;
        while ((n = stream->read(buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int readFd = -1;
    int writeFd = -1;
    std::unique_ptr<InputStream> stream;
};
