/*
 * Runs one client connection: serve greets, then readCommand passes one line after another to
 * dispatch until done is set. A command raises openCommands and finalReply lowers it again, which
 * keeps replies and commands paired. Reply lines meet in sendPieces, which collects them in held
 * or writes them through writeOut; raw data pushes held lines out first, so the order on the wire
 * is kept. Exceptions from dispatch become ERR replies in readCommand.
 */
#include "protocol/Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/ConnectionRegistry.h"
#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Socket.h"
#include "base/TextFileCache.h"
#include "base/TimeText.h"
#include "base/UniqueFile.h"
#include "base/Wiring.h"
#include "base/WriteAll.h"
#include "config/Config.h"
#include "protocol/ServerPro.h"
#include "store/Session.h"

namespace {
constexpr int replySize = 8192;  // texts are formatted into at most 8191 characters

const char* banner() { return "DORizuver Pro 2.6.6"; }
}  // namespace

// The constructing thread becomes the owner: maySend compares later callers with the threadId
// taken here, so build the object on the thread that will serve it. A negative socketFd means a
// connection without a client.
Server::Server(int socketFd, InputStream* stream)
{
    jobOptions.protocolVersion = 1;
    jobOptions.reset();
    startTime = ::time(nullptr);
    logWrite(logConnections, String("Server::Server started ").append(timeText(startTime)));
    {
        ConnectionRegistry& registry = connectionRegistry();
        // One lock covers both the count and the number, so two connections starting together
        // cannot get the same number.
        std::lock_guard<std::mutex> guard(registry.lock);
        ++registry.openConnections;
        threadId = currentThreadId();
        connectionNumber = registry.nextConnectionNumber++;
    }
    fd = socketFd;
    in = stream;
    if (fd >= 0) {
        peerName = "unknown";
        int port = 0;
        String address = peerAddressOf(fd, &port);
        if (!address.isEmpty()) {
            peerName = address;
            logWrite(logConnections, String("peerName <").append(peerName).append("> port = ").append(port));
        }
        // Keepalive probes let the system notice a silent peer that has vanished. A failure is
        // logged and the connection goes on.
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
            logWrite(logErrors, String("setsockopt SO_KEEPALIVE: ").append(std::strerror(errno)));
    }
}

// Observers run first, while the session is still there, then the session is ended, then the
// connection is taken off the count. An exception leaving a destructor would end the process,
// hence the catches; each observer has its own, so the later ones still run.
Server::~Server()
{
    // The descriptor belongs to the socket, which closes it after us.
    for (ConnectionObserver* observer : wiring().connectionEnd) {
        try {
            observer->connectionEnded(*this);
        } catch (const Exception& e) {
            logWrite(logErrors, String("exception: ").append(e.getMessage()));
        }
    }
    try {
        endConnectionSession(*this);
    } catch (const Exception& e) {
        logWrite(logErrors, String("exception: ").append(e.getMessage()));
    }
    projectFile.reset();
    bool reload = false;
    {
        ConnectionRegistry& registry = connectionRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        --registry.openConnections;
        // Decided under the lock but called after it is released, so that the reload request does
        // not run while the registry is locked.
        reload = registry.reloadPending && wiring().requestReload;
    }
    if (reload)
        wiring().requestReload();
    logWrite(logConnections, String("Server::~Server terminated ").append(timeText()));
}

void Server::flushHeld()
{
    holding = false;
    sendHeld();
}

void Server::sendHeld()
{
    if (held.length() == 0)
        return;
    String wire = held;
    // Emptied before the write, so that a failed write does not leave lines to be sent a second
    // time.
    held = String();
    writeOut(wire.c_str(), static_cast<size_t>(wire.length()), true);
}

// The lines flag matters just to a framing output, which treats text and raw bytes differently; on
// the plain descriptor both are written alike. True means that everything went out.
bool Server::writeOut(const char* data, size_t length, bool lines)
{
    if (output != nullptr)
        return lines ? output->sendLines(data, length) : output->sendData(data, length);
    WriteAllOptions options;
    options.socket = true;
    return writeAll(fd, data, length, options) == WriteAllResult::done;
}

// If greet refuses the client it sets done, and no command is read.
void Server::serve()
{
    greet();
    while (!done)
        readCommand();
}

void Server::greet()
{
    // Flush sends the collected lines on whichever way greet is left, an exception included.
    holding = true;
    struct Flush {
        Server& server;
        ~Flush() { server.flushHeld(); }
    } flush{*this};
    // A reload rewrites the configuration as it runs: a client that comes
    // meanwhile waits for a quick one, and is not shown half of a slow one
    // (a drive that takes its time answering) but told to come back, as
    // while the configuration is broken.
    bool reloading = reloadRunsAfter(500);
    sendNamedText("INFO", banner());
    if (!reloading) {
        reportFeatures();
        // Read for every connection, so an edited greeting shows at once;
        // held between connections while the file stays the same.
        static TextFileCache* greetingCache = new TextFileCache();
        if (auto lines = greetingCache->lines(config().greetingFile))
            for (const std::string& piece : *lines)
                sendNamedText("INFO", piece.c_str());
    }
    // The greeting's last line goes through finalReply, which sends nothing while openCommands is
    // 0, so it is counted like a command.
    ++openCommands;
    if (reloading || config().isFatal()) {
        // The rest of the array is zero and the last byte is kept out of the call, so a cut host
        // name is still terminated.
        char host[256] = "localhost";
        ::gethostname(host, sizeof host - 1);
        sendERR("Server Configuration Error - see http://%s:%d/ for details", host, config().active().portNo);
        done = 1;
    } else {
        int open;
        {
            ConnectionRegistry& registry = connectionRegistry();
            std::lock_guard<std::mutex> guard(registry.lock);
            open = registry.openConnections;
        }
        int limit = config().active().maxOpenConnections;
        // The count already includes this connection: with a limit of 10 the tenth is accepted and
        // the eleventh refused.
        if (open > limit) {
            sendERR(String().append(limit).append(" users (the maximum) are already connected"));
            done = 1;
        } else {
            sendOK("connected");
        }
    }
}

void Server::readCommand()
{
    // A line left by keepForCommandLoop is run before anything more is read from the stream.
    if (lineReady) {
        lineReady = 0;
    } else {
        // No input stream counts as the end of input, which closes the connection without a reply.
        int n = in == nullptr ? 0 : in->readLine(line, sizeof line);
        if (n == 0) {
            logWrite(logCommands, "fgets(..., inStream) == NULL");
            done = 1;
            return;
        }
        // Reset only when a new command line begins; the later pieces of a long line keep the
        // flag.
        if (!lineCut)
            lineStrSaved = false;
        // A full buffer holds 1023 bytes. A line of 2500 bytes, its end included, comes as 1023,
        // 1023 and 454; the first two are marked as cut, and each piece is dispatched separately.
        lineCut = n == static_cast<int>(sizeof line) - 1 && line[n - 1] != '\n';
    }
    // Ends the text at the first CR or LF, so both kinds of line end are accepted.
    line[std::strcspn(line, "\r\n")] = 0;
    for (const char* p = line; *p; ++p) {
        // The cast is needed where char is signed: bytes from 128 up, as in UTF-8 names, would be
        // negative and be refused. A tab is refused too.
        if (static_cast<unsigned char>(*p) < 32) {
            // dispatch has not counted this line, and without the count finalReply would drop the
            // error.
            ++openCommands;
            sendERR("%s", "command contains control-characters");
            done = 1;
            return;
        }
    }
    // dispatch counts the command before it can throw, so the error finds an open command to
    // answer. The connection stays open afterwards.
    try {
        dispatch(line);
    } catch (const Exception& e) {
        sendERR(e.getMessage());
        logWrite(logErrors, String("exception: ").append(e.getMessage()));
    } catch (const char* text) {
        // Wrapped in a String to choose the overload that takes plain text; a bare pointer would
        // be read as a printf format.
        sendERR(String(text));
        logWrite(logErrors, String("msg: ").append(text));
    }
}

bool Server::maySend() const { return notSending == 0 && currentThreadId() == threadId; }

void Server::sendRaw(const String& text) { sendPieces("", "", text); }

void Server::sendPieces(const char* first, const char* second, const String& text)
{
    if (!maySend())
        return;
    // The text goes out up to its first line end, and that line is ended.
    const char* end = static_cast<const char*>(std::memchr(text.c_str(), '\n', static_cast<size_t>(text.length())));
    size_t n = end ? static_cast<size_t>(end - text.c_str()) : static_cast<size_t>(text.length());
    size_t a = std::strlen(first), b = std::strlen(second);
    if (holding) {
        held.append(first, static_cast<int>(a)).append(second, static_cast<int>(b));
        held.append(text.c_str(), static_cast<int>(n)).append('\n');
        return;
    }
    // A reply is short: it is put together on the stack.
    char small[1024];
    std::string large;
    char* wire = small;
    // The 1 is for the line end. "OK " with 1020 characters makes 1024 and still fits the stack
    // buffer; one more goes to the heap.
    size_t total = a + b + n + 1;
    if (total > sizeof small) {
        large.resize(total);
        wire = large.data();
    }
    std::memcpy(wire, first, a);
    std::memcpy(wire + a, second, b);
    std::memcpy(wire + a + b, text.c_str(), n);
    wire[total - 1] = '\n';
    // A peer that went away shows up at the next read.
    writeOut(wire, total, true);
}

// Keeps at most 1023 characters; a second call before the next readCommand replaces the first
// text.
void Server::keepForCommandLoop(const char* text)
{
    std::snprintf(line, sizeof line, "%s", text);
    lineReady = 1;
}

bool Server::sendBytes(const char* data, int length)
{
    // A dropped send reports true, so the caller does not take it for a broken connection.
    if (!maySend())
        return true;
    if (length <= 0)
        return true;
    // Lines held by a batch must reach the client before these bytes; the batch itself stays open.
    sendHeld();
    return writeOut(data, static_cast<size_t>(length), false);
}

bool Server::sendSectors(long first, const char* const* sectors, int count, int size)
{
    // The gathered send below writes straight to the descriptor and would bypass the framing of
    // output.
    if (output != nullptr)
        return ClientChannel::sendSectors(first, sectors, count, size);
    if (!maySend())
        return true;
    if (count <= 0)
        return true;
    sendHeld();
    String start = statusStart(701);
    // One gathered send for up to 512 sectors (a megabyte) and their
    // lines: 1024 pieces, the most one send takes.
    constexpr int perSend = 512;
    constexpr int lineSize = 64;
    // On the heap: connection threads have small stacks.
    std::vector<char> lines(static_cast<size_t>(perSend * lineSize));
    std::vector<struct iovec> pieces(2 * perSend);
    // This done counts sectors and hides the member of the same name. 1300 sectors go out as 512,
    // 512 and 276.
    for (int done = 0; done < count;) {
        int n = std::min(perSend, count - done);
        for (int i = 0; i < n; ++i) {
            char* line = lines.data() + i * lineSize;
            int length = std::snprintf(line, lineSize, "%ssector %ld\n", start.c_str(), first + done + i);
            // snprintf returns the length it wanted, so it is clipped to the 63 characters that
            // fit. Even pieces are the status lines, odd ones the sector data, which is sent from
            // the caller's buffers without a copy.
            pieces[2 * i] = {line, static_cast<size_t>(std::min(length, lineSize - 1))};
            pieces[2 * i + 1] = {const_cast<char*>(sectors[done + i]), static_cast<size_t>(size)};
        }
        if (sendAllGathered(fd, pieces.data(), 2 * n) != WriteAllResult::done)
            return false;
        done += n;
    }
    return true;
}

// A reply with no command open is logged and dropped, so a second final reply cannot be taken for
// the answer to the next command. The count goes down even if sending is stopped.
void Server::finalReply(const char* prefix, String text)
{
    if (openCommands <= 0) {
        logWrite(logCommands, String::format(64, "error: openCommands = %d", openCommands));
        return;
    }
    --openCommands;
    sendPieces(prefix, "", text);
}

void Server::sendOK(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(replySize, fmt, ap);
    va_end(ap);
    finalReply("OK ", std::move(text));
}

void Server::sendERR(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(replySize, fmt, ap);
    va_end(ap);
    finalReply("ERR ", std::move(text));
}

// Cut to 8191 characters like the formatted replies; percent signs in the text have no effect.
void Server::sendERR(const String& text)
{
    finalReply("ERR ", text.length() < replySize ? text : text.substring(0, replySize - 1));
}

void Server::sendLine(const char* name, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String text = String::vformat(replySize, fmt, ap);
    va_end(ap);
    sendNamedText(name, text);
}

void Server::sendNamedText(const char* name, const String& text)
{
    // Every line a tool prints goes out under its tool's name; a client
    // sees them only when it asked for them (setShowCdrecord,
    // setShowMkisofs, or protocol 2 and up).
    if ((std::strcmp(name, "CDRECORD") == 0 && showCdrecord == 0) ||
        (std::strcmp(name, "MKISOFS") == 0 && showMkisofs == 0))
        return;
    sendPieces(name, " ", text);
}

// Code 701 on a thread working for writer 2 gives "701 W2 " from protocol 5 on, and "701 " for
// older clients or without a writer.
String Server::statusStart(int code) const
{
    String wire;
    wire.append(code).append(" ");
    WriterActivity* writers = wiring().writers;
    int writer = writers ? writers->writerOfThread(currentThreadId()) : -1;
    if (writer >= 0 && jobOptions.protocolVersion >= 5)
        wire.append("W").append(writer).append(" ");
    return wire;
}

void Server::sendStatus(int code, const String& text, int level)
{
    String wire = statusStart(code);
    wire.append(text);
    sendRaw(wire);
    // Levels of 10 and above are sent but not logged. The log entry is written even when the send
    // was dropped, and it lacks the writer prefix.
    if (level < 10)
        logWrite(level, String().append(code).append(" ").append(text));
}

void Server::checkLoggedIn() const
{
    if (passwordHash.equals("unknown"))
        throw Exception("Not logged in.");
}

void Server::checkSessionOpen() const
{
    if (session == nullptr)
        throw Exception("no open session");
}

// The leading :: picks the global function; without it the method would call itself without end.
void Server::checkFileName(const char* name) { ::checkFileName(name); }

// The base class refuses all three upload steps; uploading needs a subclass that overrides them.
void Server::putFileStart(const char*, const char*) { throw Exception("no open session"); }
void Server::putFileContinue(InputStream&, long) { throw Exception("no open session"); }
void Server::putFileEnd(int, time_t) { throw Exception("no open session"); }
