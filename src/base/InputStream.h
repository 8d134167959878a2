#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Where an InputStream takes its bytes from when they do not come straight
// from its descriptor: a connection that wraps the client's bytes in frames
// of its own (a WebSocket) hands the protocol the unwrapped bytes through it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes, waiting for at least one; 0 at the end of input.
    virtual int readSome(char* dest, int n) = 0;
    // True when bytes (or the end of input) may be there to read, waiting at
    // most the given time; with a wakeFd (>= 0) the wait also ends, false,
    // once that descriptor is readable.
    virtual bool waitReadable(int milliseconds, int wakeFd = -1) = 0;
    // True when the stream's deadline applies to waits for this source
    // (waitReadable then tells whether the deadline was kept).
    virtual bool keepsDeadline() const { return false; }
};

// A buffered reader over a descriptor with a bounded look-ahead (mark/reset).
// The client protocol reads its command lines and the upload bytes that
// follow them through the same stream, so nothing read ahead is ever lost.
// The buffer starts small (most connections only ever see short command
// lines, and an idle one holds its buffer for as long as it stays) and
// takes its whole capacity once the peer sends more than the small one holds.
class InputStream {
public:
    // Bytes of the buffer before it grows to its capacity.
    static constexpr int firstBlock = 4096;

    InputStream(int fd, int capacity);
    // Reads from source instead of a descriptor; the source outlives the
    // stream. getFd() is -1 then, and a deadline applies only when the source
    // keeps it.
    InputStream(ByteSource& source, int capacity);

    // The next byte as 0..255, or -1 at the end of input.
    int read();
    // Up to n bytes: what is buffered, else one read from the descriptor
    // (straight into dest when n is at least the capacity and no mark needs
    // the bytes kept). 0 at the end of input.
    int read(char* dest, int n);
    // n bytes, fewer only at the end of input: whole blocks for the copy
    // loops, in as few system calls as the peer allows.
    int readFully(char* dest, int n);
    // Up to n bytes that are already buffered, handed out in place (valid
    // until the next read); nullptr with n = 0 when nothing is buffered. It
    // spares the copy when a small upload arrived with its command line.
    const char* takeBuffered(int& n);
    // Reads a line like fgets: at most max - 1 bytes, up to and including LF,
    // zero-terminated. Returns the number of bytes stored, 0 at end of input.
    int readLine(char* dest, int max);
    void mark(int readLimit);
    int reset();
    // True when a read would not wait, waiting at most `milliseconds` for
    // that. With a wakeFd (>= 0) the wait ends, false, as soon as that
    // descriptor is readable: another thread's way to end the wait early
    // (the descriptor is not read here).
    bool available(int milliseconds, int wakeFd = -1);
    // From now on every read that has to wait for the peer fails with
    // Exception "timeout" once `milliseconds` have passed; a negative value
    // lifts the bound. Nothing already buffered is affected.
    void setDeadline(int milliseconds);
    // Runs hook once, when a read under the deadline first finds nothing
    // buffered and has to wait for the peer (it may throw to end the read
    // instead); an empty hook removes one not run yet.
    void beforeWaiting(std::function<void()> hook) { waitHook = std::move(hook); }
    int buffered() const { return count - position; }
    int getCapacity() const { return capacity; }
    int getFd() const { return fd; }

private:
    bool fill();
    // Drops what no mark keeps and grows the buffer when the peer filled
    // it; false when it is full all the same.
    bool makeRoom();
    // Takes the raw read's count; notes whether it filled all the room.
    int took(int n, int room);
    void awaitData();
    // One read from the descriptor or the source.
    int readRaw(void* dest, int n);

    int fd;
    ByteSource* source = nullptr;
    int capacity;
    int size;  // of the buffer: firstBlock until it grows to capacity
    std::unique_ptr<unsigned char[]> buffer;
    // The last read filled the buffer: the peer sends more than it holds.
    bool filled = false;
    int count = 0;
    int position = 0;
    int markPos = -1;
    int markLimit = 0;
    bool hasDeadline = false;
    // The last wait said the descriptor is ready and nothing was read since:
    // the next read need not wait for it under the deadline.
    bool readable = false;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> waitHook;
};
