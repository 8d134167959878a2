// What the burning engine's unit tests share: a client channel that records
// what the engine sends, and the line splitting of the real reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/ClientChannel.h"
#include "ReaderLines.h"
#include "base/LineReader.h"

namespace burntest {

using Lines = std::vector<std::string>;

// Records every line as the client would receive it ("HINT percentDone 3",
// "901 CD-RW", ...). Sends from other threads are kept too; the connection,
// not the engine, drops those.
class RecordingChannel : public ClientChannel {
public:
    Lines sent;
    JobOptions jobOptions;
    String login{"alice"};
    int runs = 0;

    void sendStatus(int code, const String& text, int) override
    {
        sent.push_back(std::to_string(code) + " " + text.str());
    }
    void sendNamedText(const char* name, const String& text) override
    {
        sent.push_back(std::string(name) + " " + text.str());
    }
    bool sendBytes(const char*, int) override { return true; }
    int number() const override { return 1; }
    int ownerThread() const override { return 0; }
    InputStream* input() override { return nullptr; }
    JobOptions& options() override { return jobOptions; }
    bool sending() const override { return true; }
    void stopSending() override {}
    long bytesUploaded() const override { return 0; }
    time_t connectedAt() const override { return 1079080215; }
    const String& loginName() const override { return login; }
    int nextRunNumber() override { return ++runs; }
    void replyOK(const String& text) override { sent.push_back("OK " + text.str()); }
    const String& peerAddress() const override { return peer; }
    bool& reloadBeforeVerify() override { return reload; }
    void keepForCommandLoop(const char* text) override { kept = text; }
    std::string kept;
    String peer{"127.0.0.1"};
    bool reload = true;

    // The lines sent under one name, without the name.
    Lines named(const std::string& name) const
    {
        Lines out;
        for (const std::string& l : sent)
            if (l.compare(0, name.size() + 1, name + " ") == 0)
                out.push_back(l.substr(name.size() + 1));
        return out;
    }
};

// The lines the engine's reader makes of a tool's raw output (CR, LF and
// backspaces as terminators).
inline Lines readerLines(const std::string& bytes) { return readerLinesOf(bytes); }

}  // namespace burntest
