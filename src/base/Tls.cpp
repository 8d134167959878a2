/*
 * Puts OpenSSL behind a server context loaded from PEM files, a maker of self-signed certificates
 * and a stream over one accepted descriptor. The stream's handshake, reads and writes share one
 * pattern: under the lock, clear the error queue, make one OpenSSL call and fetch its
 * SSL_get_error; then, with the lock free, poll for the direction OpenSSL asked for and try again.
 * A read may therefore wait to write, and a write to read. Once close has set its flag, the data
 * calls find it under the same lock and no longer enter OpenSSL.
 */
#include "base/Tls.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/UniqueFd.h"

namespace {

// The most recent of OpenSSL's queued errors as text, the queue emptied.
String openSslError(const char* what)
{
    // ERR_get_error takes the oldest entry each time, so the last nonzero code is the newest. With
    // an empty queue the text is just what was passed in.
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    while (code != 0) {
        last = code;
        code = ERR_get_error();
    }
    String text(what);
    if (last != 0) {
        char reason[256];
        ERR_error_string_n(last, reason, sizeof reason);
        text.append(": ").append(reason);
    }
    return text;
}

String sha256Fingerprint(X509* certificate)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), md, &length) != 1)
        return String();
    static const char hex[] = "0123456789ABCDEF";
    String text("SHA256:");
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text.append(":");
        // The high four bits come first: 0xA5 becomes "A5".
        char pair[3] = {hex[md[i] >> 4], hex[md[i] & 15], 0};
        text.append(pair);
    }
    return text;
}

int millisecondsLeft(std::chrono::steady_clock::time_point until)
{
    // The cast cuts off fractions, so 0.7 ms left already counts as 0, which the callers take as
    // time run out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TlsContext::TlsContext(const String& certificateFile, const String& keyFile)
{
    context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
        throw Exception(openSslError("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Partial writes let SSL_write return after a record, so writeAll can count progress and free
    // the lock in between. The other mode lets a retry pass the same bytes from a different
    // address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        // The reason is fetched and the context freed by hand before the throw, because a
        // constructor that throws never gets its destructor run.
        String why = openSslError(String("cannot read the TLS certificate ").append(certificateFile).c_str());
        SSL_CTX_free(context);
        throw Exception(why);
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        String why = openSslError(String("cannot use the TLS key ").append(keyFile).c_str());
        SSL_CTX_free(context);
        throw Exception(why);
    }
    digest = sha256Fingerprint(SSL_CTX_get0_certificate(context));
}

TlsContext::~TlsContext() { SSL_CTX_free(context); }

// Failures are collected in a string instead of thrown on the spot, so the key and the certificate
// are freed on each path before the one throw at the end.
void TlsContext::makeSelfSigned(const String& path, const String& commonName, int uid, int gid)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    String failure;
    if (key == nullptr || certificate == nullptr) {
        failure = openSslError("cannot make a TLS key");
    } else {
        unsigned char serial[16];
        UniqueFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        if (!random.valid() || ::read(random.get(), serial, sizeof serial) != static_cast<ssize_t>(sizeof serial))
            std::memset(serial, 0, sizeof serial);
        serial[0] &= 0x7f;  // a positive number
        // Keeps the first byte from being zero: 0x80 is masked to 0x00 and then becomes 0x01. The
        // serial is thus never zero and keeps its full sixteen bytes.
        serial[0] |= 0x01;
        BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        // Versions count from zero, so 2 stands for X.509 v3.
        X509_set_version(certificate, 2);
        // Starts an hour back, so a client whose clock runs slightly behind already finds it
        // valid. The end lies 3660 days ahead.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 10L * 366 * 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("DORizuver"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        // Issuer and subject are the same name, which with the signature by its own key makes it
        // self-signed. Signing comes last because the signature covers the fields set above.
        X509_set_issuer_name(certificate, name);
        if (X509_sign(certificate, key, EVP_sha256()) == 0)
            failure = openSslError("cannot sign the TLS certificate");
    }
    if (failure.isEmpty()) {
        // Made new and for its owner alone, before a byte of the key is in it.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        FILE* file = fd.valid() ? ::fdopen(fd.get(), "w") : nullptr;
        if (file == nullptr) {
            failure = String("cannot create ").append(path).append(": ").append(std::strerror(errno));
        } else {
            // The FILE owns the descriptor from here and fclose closes it; without the release it
            // would be closed twice.
            fd.release();
            if (::geteuid() == 0 && ::fchown(::fileno(file), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
                failure = String("cannot give ").append(path).append(" to its user: ").append(std::strerror(errno));
            bool written = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                           PEM_write_X509(file, certificate) == 1;
            // Buffered bytes may reach the disk only in fclose, so its result counts too. It
            // stands first in the test so that the file is closed even when a write has failed.
            if (std::fclose(file) != 0 || !written)
                failure = String("cannot write ").append(path);
            // Removes a partly written or wrongly owned file, which would also make the next
            // attempt fail on O_EXCL.
            if (!failure.isEmpty())
                ::unlink(path.c_str());
        }
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!failure.isEmpty())
        throw Exception(failure);
}

TlsStream::TlsStream(int fd, const TlsContext& context) : fd(fd)
{
    ssl = SSL_new(context.get());
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1)
        throw Exception(openSslError("cannot start TLS"));
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// SSL_set_fd does not take over the descriptor, so it is still open after this.
TlsStream::~TlsStream() { SSL_free(ssl); }

bool TlsStream::waitFor(short events, int milliseconds, int wakeFd)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        struct pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // The time left is worked out anew in each round, so signals that interrupt the poll do
        // not lengthen the wait.
        int r = ::poll(p, wakeFd >= 0 ? 2 : 1, milliseconds < 0 ? -1 : millisecondsLeft(until));
        if (r < 0 && errno == EINTR)
            continue;
        // A poll error counts as ready, so the next OpenSSL call meets the trouble and reports it.
        // When both descriptors are ready the connection wins and the result is true.
        return r < 0 || (r > 0 && (wakeFd < 0 || p[0].revents != 0));
    }
}

void TlsStream::handshake(int milliseconds)
{
    // One deadline for all rounds: a peer that sends its part in small pieces gains no extra time.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int r, error;
        {
            std::lock_guard<std::mutex> guard(lock);
            ERR_clear_error();
            r = SSL_accept(ssl);
            error = SSL_get_error(ssl, r);
        }
        if (r == 1)
            return;
        short events;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_SYSCALL || (error == SSL_ERROR_SSL && ERR_peek_error() == 0))
            throw Exception(String(r == 0 || errno == 0 ? "the peer closed the connection" : std::strerror(errno)));
        else
            throw Exception(openSslError("no TLS"));
        int left = millisecondsLeft(until);
        if (left == 0 || !waitFor(events, left))
            throw TimeoutException();
    }
}

void TlsStream::close()
{
    std::lock_guard<std::mutex> guard(lock);
    if (closed)
        return;
    // Set under the lock, so a call that is waiting in poll finds it on its next round and nothing
    // is read or written after the goodbye.
    closed = true;
    ERR_clear_error();
    SSL_shutdown(ssl);
    ERR_clear_error();
}

int TlsStream::readSome(char* dest, int n)
{
    // Asking for nothing gives 0 as well, the value that otherwise means the end of the stream.
    if (n <= 0)
        return 0;
    for (;;) {
        int r, error;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (closed)
                return 0;
            ERR_clear_error();
            r = SSL_read(ssl, dest, n);
            error = SSL_get_error(ssl, r);
        }
        if (r > 0)
            return r;
        if (error == SSL_ERROR_WANT_READ)
            waitFor(POLLIN, -1);
        else if (error == SSL_ERROR_WANT_WRITE)
            waitFor(POLLOUT, -1);
        else
            return 0;  // the peer's goodbye, its going away or a broken record
    }
}

bool TlsStream::waitReadable(int milliseconds, int wakeFd)
{
    // A time of zero or less means one look without waiting, not an endless wait as in waitFor.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int r, error;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Bytes OpenSSL has already decrypted no longer show on the descriptor; without this
            // test the poll could wait while data is at hand.
            if (closed || SSL_pending(ssl) > 0)
                return true;
            // Records that carry no data (session tickets, a key update)
            // are taken here: only data, the end or an error count.
            char byte;
            ERR_clear_error();
            // A peek leaves the byte in place for the next readSome.
            r = SSL_peek(ssl, &byte, 1);
            error = SSL_get_error(ssl, r);
        }
        if (r > 0)
            return true;
        short events;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return true;  // the end or an error: the read tells which
        int left = millisecondsLeft(until);
        if (left == 0 || !waitFor(events, left, wakeFd))
            return false;
    }
}

WriteAllResult TlsStream::writeAll(const char* data, size_t length, int waitSeconds)
{
    size_t done = 0;
    while (done < length) {
        int r, error;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (closed)
                return WriteAllResult::closed;
            // SSL_write takes an int, so a piece is at most 1 GiB. After a wait, done is unchanged
            // and the same piece is offered again, as OpenSSL requires of a retry.
            size_t chunk = length - done < (1u << 30) ? length - done : (1u << 30);
            ERR_clear_error();
            r = SSL_write(ssl, data + done, static_cast<int>(chunk));
            error = SSL_get_error(ssl, r);
        }
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        short events;
        if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_ZERO_RETURN)
            return WriteAllResult::closed;
        else {
            // Gives the caller a reason to report when the failure set no errno.
            if (errno == 0)
                errno = EPIPE;
            return WriteAllResult::failed;
        }
        // The limit holds for each wait, not for the whole: with 5 seconds, a peer that takes some
        // bytes every 4 seconds never times out.
        if (!waitFor(events, waitSeconds < 0 ? -1 : waitSeconds * 1000))
            return WriteAllResult::timedOut;
    }
    return WriteAllResult::done;
}

// Waits without limit, so false means closed or failed, never timed out.
bool TlsStream::sendLines(const char* data, size_t length)
{
    return writeAll(data, length, -1) == WriteAllResult::done;
}

bool TlsStream::sendData(const char* data, size_t length) { return writeAll(data, length, -1) == WriteAllResult::done; }
