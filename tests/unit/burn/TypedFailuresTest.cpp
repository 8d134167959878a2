// The failures a burn acts on arrive as types of their own, with the text
// the client is told when nobody acts on them.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "BurnTestSupport.h"
#include "TempDir.h"
#include "base/Exception.h"
#include "burn/BurnFailures.h"
#include "burn/Cdrecord.h"
#include "burn/DVD.h"
#include "burn/WriterStatus.h"

using namespace burntest;

namespace {

TEST(TypedFailures, AnExceptionIsAStdExceptionWhoseTextIsTheMessage)
{
    try {
        throw DeviceBusy("/dev/sr1");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "unable to open /dev/sr1");
    }
    EXPECT_EQ(TimeoutException().getMessage().str(), "timeout");
    EXPECT_EQ(RestartWithoutMulti().getMessage().str(), "restartWithoutMulti");
}

TEST(TypedFailures, GrowisofsThatCannotOpenTheDriveIsABusyDevice)
{
    RecordingChannel client;
    WriterStatus slot;
    bool reload = true;
    GrowisofsProgress rules(client, slot, "/dev/sr1", reload);
    EXPECT_THROW(rules.line(":-( unable to open64(\"/dev/sr1\",O_RDONLY): Device or resource busy"), DeviceBusy);
    // Other fatal lines are plain failures: not worth another run.
    try {
        rules.line(":-( write failed: Input/output error");
        FAIL() << "no failure";
    } catch (const DeviceBusy&) {
        FAIL() << "a write failure is no busy device";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage().str(), ":-( write failed: Input/output error");
    }
}

TEST(TypedFailures, ATrackThatFitsOnlyClosedRestartsWithoutMulti)
{
    TempDir tmp("dz-typed");
    std::string path = tmp.file("cdrecord");
    writeFile(path,
              "#!/bin/sh\n"
              "echo 'Blocks total: 359849 Blocks current: 200000 Blocks remaining: 11249'\n"
              "echo 'Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.'\n"
              "echo 'Last chance to quit, starting real write in    4 seconds.'\n"
              "sleep 20\n");
    runShell("chmod 755 " + path);
    MediumInfo info;
    info.closed = 0;
    Cdrecord cdrecord(String(path), "1,0,0", &info);
    cdrecord.start(nullptr, false);
    auto read = [&] {
        while (cdrecord.readLine(0) != nullptr) {
        }
    };
    EXPECT_THROW(read(), RestartWithoutMulti);
    // The countdown was running: the tool is stopped, not left to write.
    EXPECT_GE(cdrecord.resultWithin(0), 0);
}

}  // namespace
