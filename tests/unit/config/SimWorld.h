#pragma once

// A configuration of its own over a simulated drive world of its own, for
// the detection and reload tests: dir/etc (configuration), dir/sim (the
// world, time scale 0), dir/spool, dir/log, dir/projects, and small shell
// scripts standing in for tools where a test needs a tool to print
// something particular.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "config/Config.h"

class SimWorld : public ::testing::Test {
protected:
    TempDir dir{"dz-detect"};

    static std::string bin(const std::string& name) { return std::string(DZ_BIN_DIR) + "/" + name; }

    void SetUp() override
    {
        for (const char* d : {"etc", "sim", "spool", "log", "projects", "tools"})
            ::mkdir(dir.file(d).c_str(), 0755);
        ::setenv("DORizuverSimulation", dir.file("sim").c_str(), 1);
        // Run by an ordinary user, the configuration's user is that user (the
        // reload refuses any other), and its accounts file is one it may use.
        if (::geteuid() != 0) {
            ownUser();
            writeFile(dir.file("etc/accounts"), "");
        }
    }

    // The root configuration file naming this process's user and group (as
    // root: no file, the defaults are root's).
    void ownUser()
    {
        if (::geteuid() == 0)
            ::unlink(dir.file("etc/config-root").c_str());
        else
            writeFile(dir.file("etc/config-root"), "user=" + captureShell("id -un | tr -d '\\n'") +
                                                       "\ngroup=" + captureShell("id -gn | tr -d '\\n'") + "\n");
    }

    // drivesim with the given arguments; the test fails when it does.
    void drivesim(const std::string& args)
    {
        ASSERT_EQ(runShell(bin("drivesim") + " " + args + " >/dev/null"), 0) << "drivesim " << args;
    }
    void emptyWorld() { drivesim("init --empty --timescale 0"); }
    void defaultWorld() { drivesim("init --timescale 0"); }

    // The lines every test configuration has: its directories, simulation on
    // with the simulated tools of the build.
    std::string baseConfig() const
    {
        return "spoolDir=" + dir.file("spool") + "\nlogDir=" + dir.file("log") +
               "\nprojectsDir=" + dir.file("projects") +
               "\nsimulation=on\ncdrecordSimulationPath=" + bin("cdrecord-dummy") +
               "\ngrowisofsSimulationPath=" + bin("growisofs-dummy") +
               "\ndvd+rw-formatSimulationPath=" + bin("dvd+rw-format-dummy") + "\nrootGatePath=" + bin("VERodurOdad") +
               "\nsetSchedulerPath=" + bin("setScheduler") + "\nverifySimulationPath=" + bin("DEZovivuv-dummy") + "\n";
    }

    Config& load(const std::string& extra = "")
    {
        return Config::loadForTest(String(dir.file("etc").c_str()), String((baseConfig() + extra).c_str()));
    }

    // An executable shell script in dir/tools; returns its path.
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir.file("tools/" + name);
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // A fake /proc/ide with one IDE CD drive hdX under the given driver.
    std::string fakeProcIde(const std::string& drive, const std::string& driver)
    {
        std::string proc = dir.file("proc-ide");
        ::mkdir(proc.c_str(), 0755);
        ::mkdir((proc + "/" + drive).c_str(), 0755);
        writeFile(proc + "/" + drive + "/media", "cdrom\n");
        writeFile(proc + "/" + drive + "/driver", driver + "\n");
        ::setenv("VERodurOdadProcIde", proc.c_str(), 1);
        return proc;
    }
};
