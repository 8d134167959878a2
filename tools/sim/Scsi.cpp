/*
 * Supplies the sense data for failed SCSI commands and prints commands and failures to standard
 * error in cdrecord's layout. unitReadySense decides whether a drive is ready, giving injected
 * faults priority over the real tray and medium. ScsiTrace then prints such a Sense, or the trace
 * of a command that succeeded.
 */
#include "Scsi.h"

#include "Tools.h"

namespace sim {

Sense senseNoMedium(bool trayOpen)
{
    if (trayOpen)
        return {2, 0x3A, 0x02, "Not Ready", "medium not present - tray open"};
    return {2, 0x3A, 0x01, "Not Ready", "medium not present - tray closed"};
}
Sense senseBecomingReady() { return {2, 0x04, 0x01, "Not Ready", "logical unit is in process of becoming ready"}; }
Sense senseInvalidField() { return {5, 0x24, 0x00, "Illegal Request", "invalid field in cdb"}; }
Sense senseWriteError() { return {3, 0x0C, 0x00, "Medium Error", "write error"}; }
Sense senseInvalidWriteAddress() { return {5, 0x21, 0x02, "Illegal Request", "invalid address for write"}; }

// Tests notready, then nomedium, then the actual drive, and uses up one fault round per call. The
// count is lowered in the stored state by drive index, not in d, so a caller that polls needs a
// freshly loaded drive each time.
Sense unitReadySense(const Drive& d)
{
    if (findFault(d, "notready")) {
        long rounds = 0;
        consumeFault(d.index, "notready", &rounds);
        if (rounds > 1)
            updateDrive(d.index, [&](Drive& x) { x.faults.push_back({"notready", rounds - 1}); });
        return senseBecomingReady();
    }
    if (findFault(d, "nomedium")) {
        long rounds = 0;
        consumeFault(d.index, "nomedium", &rounds);
        if (rounds > 1)
            updateDrive(d.index, [&](Drive& x) { x.faults.push_back({"nomedium", rounds - 1}); });
        return senseNoMedium(d.trayOpen);
    }
    if (d.trayOpen || !d.medium.present())
        return senseNoMedium(d.trayOpen);
    return {};
}

static void traceHead(const Drive& d, const char* name, const std::string& cdb, int timeout)
{
    err("\nExecuting '%s' command on Bus %d Target %d, Lun %d timeout %ds\n", name, d.bus, d.target, d.lun, timeout);
    err("CDB:  %s\n", cdb.c_str());
}

void ScsiTrace::ok(const char* name, const std::string& cdb, long resid) const
{
    if (verbose <= 0 || !drive)
        return;
    traceHead(*drive, name, cdb, 40);
    if (resid >= 0)
        err("resid: %ld\n", resid);
    err("cmd finished after 0.000s timeout 40s\n");
}

void ScsiTrace::fail(const char* name, const std::string& cdb, const Sense& s, int timeout, long resid) const
{
    // Only the command header depends on -V and a known drive.
    if (verbose > 0 && drive)
        traceHead(*drive, name, cdb, timeout);
    err("Errno: 5 (Input/output error), %s scsi sendcmd: no error\n", name);
    err("CDB:  %s\n", cdb.c_str());
    err("status: 0x2 (CHECK CONDITION)\n");
    // In this fixed format the key is byte 2, and the code and qualifier are bytes 12 and 13.
    err("Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00\n", s.key, s.code, s.qual);
    err("Sense Key: 0x%X %s, Segment 0\n", s.key, s.keyText);
    err("Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0\n", s.code, s.qual, s.text);
    err("Sense flags: Blk 0 (not valid) \n");
    if (resid >= 0)
        err("resid: %ld\n", resid);
    err("cmd finished after 0.000s timeout %ds\n", timeout);
}

}  // namespace sim
