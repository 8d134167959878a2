#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

#include "base/ClientChannel.h"
#include "base/ClientOutput.h"
#include "base/InputStream.h"
#include "base/JobOptions.h"
#include "base/String.h"
#include "base/Thread.h"
#include "base/UniqueFile.h"
#include "protocol/Command.h"

class Session;
class Socket;

// One client connection speaking the line protocol. The dispatch thread
// builds it on its stack and calls serve(): greeting, then one command line
// after another until done. Only the connection's own thread ever sends to
// the client; a send from any other thread is dropped.
//
// Command lines and the upload bytes that follow them are read from the
// socket's one buffered stream (`in`), so nothing the client sent ahead is
// lost. The socket itself closes the descriptor; this object never does.
class Server : public Thread, public ClientChannel {
public:
    Server(int fd, InputStream* in);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void serve();
    void readCommand();
    // Splits, decodes, logs, gates and runs one command line.
    void dispatch(char* line);

    // --- sending ------------------------------------------------------------
    void sendOK(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void sendERR(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void sendERR(const String& text);
    void sendLine(const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void sendNamedText(const char* name, const String& text) override;
    void sendStatus(int code, const String& text, int logLevel) override;
    bool sendBytes(const char* data, int length) override;
    bool sendSectors(long first, const char* const* sectors, int count, int size) override;
    void replyOK(const String& text) override { sendOK("%s", text.c_str()); }
    const String& peerAddress() const override { return peerName; }
    time_t sessionOpenedAt() const override { return sessionTime; }
    time_t jobStartedAt() const override { return jobStartTime; }
    void storeJobStart(time_t when) override { jobStartTime = when; }
    const String& clientName() const override { return clientUserName; }
    bool& reloadBeforeVerify() override { return verifyReload; }
    void keepForCommandLoop(const char* text) override;
    // True when the calling thread may send now.
    bool maySend() const;

    // While one lives, the lines sent are held and leave together in one
    // send when it ends (raw bytes take the lines before them along), so a
    // reply of several lines is not one small segment per line. Only for
    // replies put together without waiting for anything: a held line is
    // not seen until the batch ends.
    class ReplyBatch {
    public:
        explicit ReplyBatch(Server& s) : server(s), outer(s.holding) { s.holding = true; }
        ~ReplyBatch()
        {
            if (!outer)
                server.flushHeld();
        }
        ReplyBatch(const ReplyBatch&) = delete;
        ReplyBatch& operator=(const ReplyBatch&) = delete;

    private:
        Server& server;
        bool outer;
    };

    // --- ClientChannel (what the lower subsystems see) ----------------------
    int number() const override { return connectionNumber; }
    int ownerThread() const override { return threadId; }
    InputStream* input() override { return in; }
    JobOptions& options() override { return jobOptions; }
    bool sending() const override { return notSending == 0; }
    void stopSending() override { notSending = 1; }
    long bytesUploaded() const override { return uploadedBytes; }
    time_t connectedAt() const override { return startTime; }
    const String& loginName() const override { return userName; }
    int nextRunNumber() override { return ++runCounter; }

    // --- guards (throw the Exception the command answers with) ---------------
    void checkLoggedIn() const;
    void checkSessionOpen() const;
    static void checkFileName(const char* name);

    // --- virtual operations (DVD and comparing subclasses extend them) ----------
    // The feature lines of the greeting (protocol/Features.cpp).
    virtual void reportFeatures();
    virtual void putFileStart(const char* name, const char* localPath);
    virtual void putFileContinue(InputStream& stream, long length);
    virtual void putFileEnd(int mode, time_t time);

    // --- fields -----------------------------------------------------------------
    int threadId = 0;
    int connectionNumber = 0;
    time_t startTime = 0;
    time_t sessionTime = 0;
    time_t jobStartTime = 0;  // of the last burnSession
    int fd = -1;
    InputStream* in = nullptr;
    // Set by a connection that frames what is sent (before serve()); null
    // writes straight to fd.
    ClientOutput* output = nullptr;
    char line[1024] = {};
    // Counted by the connection's thread and by the workers of its copies.
    std::atomic<int> runCounter{0};
    long uploadedBytes = 0;
    int openCommands = 0;
    int notSending = 0;
    int lineReady = 0;
    // The last piece read ended before its line end (the line did not fit),
    // and whether the command line it belongs to was kept in lineStr
    // already: a long line is one diagnosis, not one file per piece.
    bool lineCut = false;
    bool lineStrSaved = false;
    String peerName;
    bool verifyReload = true;
    String clientSystem{"unknown"};
    String clientSystemVersion{"unknown"};
    String clientUserId{"unknown"};
    String clientUserName{"unknown"};
    String userName{"unknown"};
    String passwordHash{"unknown"};
    int showCdrecord = 0;
    int showMkisofs = 0;
    JobOptions jobOptions;
    std::unique_ptr<Session> session;
    String sessionToRemove;
    bool hasSessionToRemove = false;
    UniqueFile projectFile;
    bool projectRecording = false;
    int done = 0;

private:
    void sendRaw(const String& text);
    // "code " and the writer prefix of the calling thread, for clients that read it.
    String statusStart(int code) const;
    bool writeOut(const char* data, size_t length, bool lines);
    // first, second and text up to its first line end, as one line.
    void sendPieces(const char* first, const char* second, const String& text);
    void finalReply(const char* prefix, String text);
    // The banner, the features, the greeting file and the final reply.
    void greet();
    // Sends what was held back and stops holding.
    void flushHeld();
    // Sends what was held back so far.
    void sendHeld();

    // The greeting's lines leave together with its final reply, as do those
    // of a ReplyBatch, in one send instead of one small segment each: the
    // bytes are the same.
    bool holding = false;
    String held;
};
