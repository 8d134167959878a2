// What the tests of the engine's entry points share: a writer table of three
// drives (a reader, two writers), settings whose tools are stand-ins that
// play recorded transcripts of the real ones, the queues and the context
// built from them, and a client that records what it is sent.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "BurnTestSupport.h"
#include "ReplayTools.h"
#include "TempDir.h"
#include "base/Queue.h"
#include "base/Thread.h"
#include "burn/BurnControl.h"
#include "burn/EngineContext.h"
#include "burn/MediumInspection.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "scheduling/WriterQueues.h"

namespace burntest {

class EngineFixture : public ::testing::Test {
protected:
    static constexpr int reader = 0;  // 'CD-ROM R48', /dev/sr0
    static constexpr int writer = 1;  // the first of the two writers, /dev/sr1

    TempDir tmp{"dz-engine"};
    ReplayTools tools{tmp.path()};
    RecordingChannel client;
    std::shared_ptr<WriterQueues> queues;
    // A writer table of the test's own, beside the process's: what the
    // engine does goes through the context it is handed.
    WriterStatusTable table;
    BurnControl control{table, [this] { return context(); }};

    // Settings beside the tool paths, one "key=value" a line.
    virtual std::string settings() { return ""; }

    void SetUp() override
    {
        // A reservation that waits for a disc looks every second and gives
        // up after one (waitForCD=1 "minute" of a second).
        ::setenv("DORizuverReservationTick", "1", 1);
        ::setenv("DORizuverReservationMinute", "1", 1);
        ::mkdir(tmp.file("etc").c_str(), 0700);
        Config::loadForTest(tmp.file("etc").c_str(), (tools.toolSettings() + "logDir=" + tmp.file("log") +
                                                      "\nwaitForCD=1\nimageOnTheFly=off\n" + settings())
                                                         .c_str());
        for (int i = 0; i < 3; ++i) {
            WriterRecord& w = config().writers[i];
            w = WriterRecord();
            w.devArg = String("/dev/sr").append(i);
            w.rawDevice = String("/dev/sr").append(i);
            w.displayName = String(i == reader ? "SIMUL CD-ROM R48" : "SIMUL DVD-RW/DVD+RW");
            w.imageFile = String(tmp.file("image" + std::to_string(i) + ".iso"));
            w.maxSpeeds[CD] = 48;
            if (i != reader)
                for (int k : {CD_R, CD_RW, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW})
                    w.maxSpeeds[k] = 8;
        }
        config().writerCount = 3;
        queues = std::make_shared<WriterQueues>(config().writers, 3);
        MediumInspection::forgetLoaders();
    }
    void TearDown() override
    {
        ::unsetenv("DORizuverReservationTick");
        ::unsetenv("DORizuverReservationMinute");
    }

    EngineContext context() { return EngineContext{config(), table, queues, tools, control}; }

    // The drive answers as one with a ready disc whose ATIP, TOC, ... are
    // these transcripts (the names without "wodim-").
    void driveWith(const std::string& atip, const std::string& toc)
    {
        tools.on("cdrecord", "-inq", "wodim-inq-ready");
        tools.on("cdrecord", "-atip", "wodim-" + atip);
        tools.on("cdrecord", "-toc", "wodim-" + toc);
        tools.on("cdrecord", "-msinfo", "wodim-msinfo-blank");
        tools.on("cdrecord", "-eject", "wodim-eject");
        tools.on("cdrecord", "-load", "wodim-load");
        tools.on("dvd+rw-mediainfo", "*", "dvd+rw-mediainfo-cd");
    }

    // The drives stay empty: every look finds no disc.
    void emptyDrives()
    {
        tools.on("cdrecord", "-inq", "wodim-inq-nodisc");
        tools.on("cdrecord", "-eject", "wodim-eject");
        tools.on("cdrecord", "-load", "wodim-load");
    }

    // What `run` throws when, while it waits for a disc in the writer, the
    // connection's thread hands the client's cancel to that writer.
    template <class Run>
    std::string failureWhenCancelled(Run run)
    {
        ::setenv("DORizuverReservationMinute", "30", 1);
        std::thread canceller([&] {
            for (int i = 0; i < 200 && !table.slot(writer).handTo(client, "cancel"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        std::string failure = failureOf(run);
        canceller.join();
        return failure;
    }

    // The calling thread holds `index`, as after a reservation.
    void hold(int index)
    {
        WriterStatus& slot = table.slot(index);
        slot.owner = currentThreadId();
        slot.connection = &client;
        slot.state = writerReserved;
    }

    // Once an entry point is done, by success or failure: the writer is
    // free, held by nobody, and the job is in no queue.
    void expectReleased(int index, int job)
    {
        const WriterStatus& slot = table.slot(index);
        EXPECT_EQ(writerFree, slot.state.load()) << "writer " << index;
        EXPECT_EQ(0, slot.owner.load()) << "writer " << index;
        EXPECT_EQ(nullptr, slot.connection.load()) << "writer " << index;
        EXPECT_EQ(Queue::notQueued, queues->getRank(job)) << "job " << job;
    }

    // The message of what `run` throws, "" when it throws nothing.
    template <class Run>
    std::string failureOf(Run run)
    {
        try {
            run();
        } catch (const Exception& e) {
            return e.getMessage().str();
        }
        return "";
    }

    bool sentLine(const std::string& line) const
    {
        return std::find(client.sent.begin(), client.sent.end(), line) != client.sent.end();
    }
};

}  // namespace burntest
