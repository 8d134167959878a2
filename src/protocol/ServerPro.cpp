#include "protocol/ServerPro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/ContentDigest.h"
#include "store/Session.h"
#include "store/Store.h"

namespace {

// Compared in large blocks: one read from the client, one from the local
// file and one comparison each.
constexpr long compareBlock = 1 << 20;

// Reads up to n bytes at offset, retrying short reads; the count read.
long readAt(int fd, char* dest, long n, long offset)
{
    long done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, dest + done, static_cast<size_t>(n - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a read error both stop the loop, so a caller that needs all n bytes must
        // compare the count with n.
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

}  // namespace

ServerPro::ServerPro(int socketFd, InputStream* stream) : DVDplusRW(socketFd, stream) {}

ServerPro::~ServerPro()
{
    // A client that went away in the middle of a compared file keeps what it
    // sent, as with a plain upload.
    try {
        finishComparing();
    } catch (const Exception& e) {
        logWrite(logErrors, String("exception: ").append(e.getMessage()));
    }
    endComparison();
}

void ServerPro::endComparison()
{
    localFile.reset();
    compareBuffer.reset();
    beyondWindow.reset();
    compareSession = nullptr;
}

void ServerPro::putFileStart(const char* name, const char* givenLocalPath)
{
    // Settles a previous file that never got its putFileEnd(). It must come before linked is
    // cleared, because finishing may set it.
    finishComparing();
    linked = false;
    if (session == nullptr)
        throw Exception("no open session");
    // The path names a file on the client's machine, so it is of use only when the client connects
    // from this one.
    if (givenLocalPath != nullptr && *givenLocalPath != 0 && peerName.equals("127.0.0.1")) {
        localPath = stripTrailingSlashes(givenLocalPath);
        // Only a plain file can stand in for an upload; a device or a pipe
        // could block or never end.
        UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        // The check is made on the open descriptor, not the path, so it holds for the very file
        // that is read later.
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            localFile = std::move(fd);
            pendingName = name;
            compareBuffer = std::make_unique<char[]>(compareWindow);
            compared = 0;
            // Remembered so that later calls notice when another session has taken its place.
            // Until the outcome is known, the session hears nothing of this file.
            compareSession = session.get();
            beyondWindow = std::make_unique<ContentDigest>();
            return;
        }
    }
    session->putFileStart(name);
}

void ServerPro::putFileContinue(InputStream& stream, long length)
{
    if (comparing() && compareSession != session.get())
        endComparison();
    if (linked) {
        Session::discard(stream, length);
        sendOK("file linked");
        return;
    }
    if (!comparing()) {
        if (session == nullptr) {
            Session::discard(stream, length);
            throw Exception("no open session");
        }
        session->putFileData(stream, length);
        sendOK("file continued");
        return;
    }
    long remaining = length;
    try {
        if (!receivedBlock) {
            receivedBlock = std::make_unique<char[]>(compareBlock);
            localBlock = std::make_unique<char[]>(compareBlock);
        }
        char* local = localBlock.get();
        while (remaining > 0) {
            char* dest;
            long n = remaining < compareBlock ? remaining : compareBlock;
            if (compared < compareWindow) {
                dest = compareBuffer.get() + compared;
                if (n > compareWindow - compared)
                    n = compareWindow - compared;
            } else {
                dest = receivedBlock.get();
            }
            int got = stream.readFully(dest, static_cast<int>(n));
            if (got <= 0) {
                remaining = 0;
                throw Exception("unexpected end of inStream");
            }
            remaining -= got;
            if (readAt(localFile.get(), local, got, compared) != got || std::memcmp(local, dest, got) != 0) {
                logWrite(logCommands, String(localPath).append(" does not match"));
                try {
                    storeCompared();
                    session->putFileContinue(dest, got);
                } catch (...) {
                    endComparison();  // what was stored stays a plain upload
                    throw;
                }
                endComparison();
                long rest = remaining;
                remaining = 0;  // from here the session consumes the stream
                session->putFileData(stream, rest);
                sendOK("file continued");
                return;
            }
            if (compared >= compareWindow)
                beyondWindow->update(dest, static_cast<size_t>(got));
            compared += got;
        }
    } catch (...) {
        Session::discard(stream, remaining);
        throw;
    }
    sendOK(compared >= compareWindow ? "file linked" : "file continued");
}

void ServerPro::putFileEnd(int mode, time_t time)
{
    if (comparing() && compareSession != session.get())
        endComparison();
    if (linked)
        return;
    if (comparing()) {
        // Either the file is now a link and needs no closing, or its bytes were stored and it is
        // closed below with its mode and time.
        finishComparing();
        if (linked)
            return;
    }
    if (session == nullptr)
        throw Exception("no open session");
    session->closeFile(mode, time);
}

void ServerPro::finishComparing()
{
    if (!comparing())
        return;
    if (session == nullptr || compareSession != session.get()) {
        endComparison();
        return;
    }
    char probe;
    bool localEndsHere = readAt(localFile.get(), &probe, 1, compared) == 0;
    if (localEndsHere) {
        linkPending();
        return;
    }
    // The local file is longer than what the client sent: not the same file.
    logWrite(logCommands, String(localPath).append(" does not match"));
    try {
        storeCompared();
    } catch (...) {
        endComparison();
        throw;
    }
    endComparison();
}

void ServerPro::linkPending()
{
    String target = localPath;
    String name = pendingName;
    // Ended before the session is touched, so if removing or linking throws, no comparison is left
    // behind and linked stays false.
    endComparison();
    // The link takes the place of whatever an earlier upload left there.
    session->remove(name.c_str());
    session->linkFile(name.c_str(), target.c_str());
    linked = true;
}

void ServerPro::storeCompared()
{
    session->putFileStart(pendingName.c_str());
    long inBuffer = compared < compareWindow ? compared : compareWindow;
    if (inBuffer > 0)
        session->putFileContinue(compareBuffer.get(), inBuffer);
    if (compared <= compareWindow)
        return;
    // The bytes past the window were not kept: they equalled the local file,
    // so they are read back from it, and the digest proves they are the same.
    ContentDigest reread;
    auto block = std::make_unique<char[]>(compareBlock);
    bool complete = true;
    // With 2500000 bytes past the window the blocks are 1048576, 1048576 and 402848 bytes.
    for (long offset = compareWindow; offset < compared && complete;) {
        long n = compared - offset < compareBlock ? compared - offset : compareBlock;
        long got = readAt(localFile.get(), block.get(), n, offset);
        if (got != n) {
            complete = false;
            break;
        }
        reread.update(block.get(), static_cast<size_t>(got));
        session->putFileContinue(block.get(), got);
        offset += got;
    }
    if (!complete || beyondWindow->value() != reread.value()) {
        String name = pendingName;
        // Bytes already handed over may differ from what the client sent, so the file is closed
        // and removed before the error is reported.
        session->closeFile(-1, 0);
        session->remove(name.c_str());
        throw Exception("the local file changed during the upload");
    }
}

void closeOpenSession(Server& connection)
{
    if (auto* pro = dynamic_cast<ServerPro*>(&connection)) {
        try {
            pro->finishComparing();
        } catch (const Exception& e) {
            logWrite(logErrors, String("exception: ").append(e.getMessage()));
        }
    }
    connection.session.reset();
}

void endConnectionSession(Server& connection)
{
    closeOpenSession(connection);
    if (connection.hasSessionToRemove) {
        // The flag and the name are cleared before the removal, so a removal that throws is not
        // tried again by a later call. The session was closed above, before its files go.
        connection.hasSessionToRemove = false;
        String name = connection.sessionToRemove;
        connection.sessionToRemove = String();
        store().removeSession(name.c_str());
    }
}
