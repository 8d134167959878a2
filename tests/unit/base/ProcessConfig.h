#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "base/Exception.h"
#include "config/Config.h"
#include "TempDir.h"

// The configuration the process tests run under: one of the test's own,
// with logDir in its temporary directory; SIGPIPE ignored, as in the server.
inline void useProcessTestConfig(const TempDir& tmp)
{
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(tmp.file("etc").c_str(), 0700);
    try {
        Config::loadForTest(tmp.file("etc").c_str());
        config().setForTest("logDir", tmp.file("log").c_str());
    } catch (const Exception& e) {
        FAIL() << e.what();
    }
}
