#pragma once

#include <ctime>

#include "base/JobOptions.h"
#include "base/String.h"

class InputStream;

// What the store, the queues, the burning engine and the records may use of a
// client connection. The connection implements it; nothing below the
// protocol sees more of a connection than this.
//
// Sending follows the connection's rule: only the connection's own thread
// sends; a line sent from any other thread (or while the client has gone
// offline) is dropped.
class ClientChannel {
public:
    virtual ~ClientChannel() = default;

    // "code text", with the "W<n> " writer prefix for clients that read it;
    // logged at logLevel as well when logLevel is below 10.
    virtual void sendStatus(int code, const String& text, int logLevel) = 0;
    // A named line such as "HINT rank 2".
    virtual void sendNamedText(const char* name, const String& text) = 0;
    // Raw bytes after a status line (the sectors of an image sent to the
    // client). False when they could not all be written; a send from another
    // thread or while offline writes nothing and is not a failure.
    virtual bool sendBytes(const char* data, int length) = 0;
    // Sectors of an image of size bytes each, each behind its status line
    // "701 sector <n>" as sendStatus sends it, n counting up from first: in
    // as few sends as the connection can take them. False as for sendBytes.
    virtual bool sendSectors(long first, const char* const* sectors, int count, int size)
    {
        for (int i = 0; i < count; ++i) {
            sendStatus(701, String("sector ").append(first + i), 10);
            if (!sendBytes(sectors[i], size))
                return false;
        }
        return true;
    }

    // The final "OK" reply of the command that runs now (a job that goes
    // offline answers before it ends); later replies of that command are
    // dropped.
    virtual void replyOK(const String& text) = 0;
    // The client's address as the connection shows it.
    virtual const String& peerAddress() const = 0;

    // A line the client sent while a job ran that the job consumed without
    // answering it: the connection runs it as its next command once the job
    // has ended, so that the client still gets its reply.
    virtual void keepForCommandLoop(const char* line) = 0;

    // Set while the next verification on this connection should reload the
    // disc first; a DVD write that reloaded the tray itself clears it.
    virtual bool& reloadBeforeVerify() = 0;

    // The connection number (1, 2, ... in the order of connecting): the id of
    // the connection in the session queue.
    virtual int number() const = 0;
    // The thread that owns the connection and alone reads from it.
    virtual int ownerThread() const = 0;
    // The client's buffered input (command lines and upload bytes); nullptr
    // for a connection without a client.
    virtual InputStream* input() = 0;
    // The set... options in effect for the connection's next job.
    virtual JobOptions& options() = 0;

    // False once the client has gone offline (setBurnOffline): from then on
    // nothing is sent and nothing is read while a job waits.
    virtual bool sending() const = 0;
    virtual void stopSending() = 0;

    // The bytes the client announced for its uploads so far (the connection
    // record keeps them).
    virtual long bytesUploaded() const = 0;

    // What the run logs of a connection's tools are named after: the time the
    // connection began, the login name, and a counter of tool runs (each call
    // counts one more run and returns its number).
    virtual time_t connectedAt() const = 0;
    virtual const String& loginName() const = 0;
    virtual int nextRunNumber() = 0;

    // What the job records keep besides: when the last newSession or
    // openSession succeeded (0 until one did), and the name the client gave
    // with the user command ("unknown" until it did).
    virtual time_t sessionOpenedAt() const { return 0; }
    // When the connection's last burnSession began (0 until one did); a
    // copy or a blank stores nothing here.
    virtual time_t jobStartedAt() const { return 0; }
    virtual void storeJobStart(time_t) {}
    virtual const String& clientName() const
    {
        static const String unknown("unknown");
        return unknown;
    }
};
