#pragma once

#include <mutex>

#include "base/ClientOutput.h"
#include "base/InputStream.h"
#include "base/String.h"
#include "base/WriteAll.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The server's side of TLS: a certificate with its key, TLS 1.2 at least,
// OpenSSL's default ciphers, no renegotiation asked for by the peer.
class TlsContext {
public:
    // Both files in PEM (they may be one file). Throws Exception when either
    // cannot be read or they do not belong together.
    TlsContext(const String& certificateFile, const String& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return context; }
    // "SHA256:" and the certificate's SHA-256 digest in hex pairs joined by
    // colons, as `openssl x509 -fingerprint -sha256` shows it.
    const String& fingerprint() const { return digest; }

    // Writes a new self-signed certificate for commonName with its key into
    // one file, readable by its owner only (given to uid and gid when the
    // process may). Throws Exception when the file cannot be made.
    static void makeSelfSigned(const String& path, const String& commonName, int uid, int gid);

private:
    SSL_CTX* context = nullptr;
    String digest;
};

// One accepted connection after its TLS handshake: the protocol and the web
// server read it as their InputStream's source and write to it as their
// sink, and never see a record of TLS. Its descriptor is non-blocking from
// the handshake on; every wait is a poll.
class TlsStream : public ByteSource, public ByteSink, public ClientOutput {
public:
    TlsStream(int fd, const TlsContext& context);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The server's side of the handshake, within the given time. Throws
    // Exception with what went wrong ("timeout" when the time ran out).
    void handshake(int milliseconds);
    // Says goodbye to the peer without waiting for its answer.
    void close();

    int readSome(char* dest, int n) override;
    bool waitReadable(int milliseconds, int wakeFd = -1) override;
    bool keepsDeadline() const override { return true; }
    WriteAllResult writeAll(const char* data, size_t length, int waitSeconds) override;
    bool sendLines(const char* data, size_t length) override;
    bool sendData(const char* data, size_t length) override;

private:
    // Waits up to milliseconds (-1: for ever) for the descriptor to become
    // readable (or writable); false when the time ran out or wakeFd (when
    // >= 0) became readable first.
    bool waitFor(short events, int milliseconds, int wakeFd = -1);

    int fd;
    SSL* ssl = nullptr;
    // Only the connection's thread uses it; the lock keeps a stray call
    // from another thread from running inside OpenSSL at the same time. It
    // is never held while waiting.
    std::mutex lock;
    bool closed = false;
};
