#pragma once

#include <memory>

#include "base/ContentDigest.h"
#include "base/UniqueFd.h"
#include "protocol/DVDplusRW.h"

// The object actually built for every client connection. It adds the
// comparing upload: a client running on this machine names, with each file,
// the file's local path; the bytes it streams are compared with that file,
// and a file that turns out identical is linked into the session instead of
// being stored. Any difference falls back to storing the upload, with every
// byte the client sent.
//
// A file is linked only when every byte of the upload matched and the local
// file ends exactly where the upload ends. Only the first compareWindow bytes
// are held in memory; beyond them the bytes are checked against the local
// file and dropped, and should a difference appear there the verified part is
// read back from the local file (checked by its digest) before the rest is
// stored.
class ServerPro : public DVDplusRW {
public:
    ServerPro(int fd, InputStream* in);
    ~ServerPro() override;

    void putFileStart(const char* name, const char* localPath) override;
    // Consumes exactly length bytes and sends "OK file continued" or
    // "OK file linked".
    void putFileContinue(InputStream& stream, long length) override;
    void putFileEnd(int mode, time_t time) override;

    // Completes a file still being compared (as at its end, without mode and
    // time); called before the session goes away.
    void finishComparing();

    // --- comparing upload state --------------------------------------------------
    UniqueFd localFile;
    String localPath;
    String pendingName;
    std::unique_ptr<char[]> compareBuffer;
    long compared = 0;
    long compareWindow = 1048576;
    bool linked = false;

private:
    bool comparing() const { return localFile.valid(); }
    void endComparison();
    void linkPending();
    // Starts the session file and writes the verified bytes received so far.
    void storeCompared();

    Session* compareSession = nullptr;            // the session the comparison belongs to
    std::unique_ptr<ContentDigest> beyondWindow;  // digest of the matched bytes past the window
    // The comparison's blocks, made on first need and kept for the connection.
    std::unique_ptr<char[]> receivedBlock;
    std::unique_ptr<char[]> localBlock;
};

// Deletes the connection's open session (finishing a comparing upload first)
// and clears the pointer. Every command that closes the session uses it.
void closeOpenSession(Server& connection);

// What the end of a connection does to its sessions: the open one closes
// (its counters are saved), and a temporary one leaves the spool directory.
void endConnectionSession(Server& connection);
