#pragma once

#include "base/Log.h"

// Log settings a test can change at will.
struct TestSettings : LogSettings {
    int level = 1;
    bool support = false;
    String topics;
    String dir{"/nonexistent"};
    int logLevel() const override { return level; }
    bool supportForm() const override { return support; }
    String debugTopics() const override { return topics; }
    String logDir() const override { return dir; }
};
