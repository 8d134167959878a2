// The job options: the set... commands, resetOptions, and the medium-wait
// answers that arrive when nothing waits.

#include <cstring>

#include "base/Exception.h"
#include "base/Log.h"
#include "burn/MediumInspection.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "scheduling/WriterQueues.h"

namespace {

// The options switched on by a bare command word.
struct FlagCommand {
    const char* name;
    // A pointer to member, so one handler can set whichever int option the matched row names.
    int JobOptions::*option;
};

// A flag command needs a row here as well as one in commands that names cmdSetFlag. With only the
// latter, its word ends in "unknown command".
const FlagCommand flagCommands[] = {
    {"setBlankTOC", &JobOptions::blankTOC},
    {"setBurnOffline", &JobOptions::burnOffline},
    {"setCloseCD", &JobOptions::closeCD},
    {"setDAO", &JobOptions::DAO},
    {"setDVDVideo", &JobOptions::DVDVideo},
    {"setFormat", &JobOptions::format},
    {"setHFS", &JobOptions::HFS},
    {"setHideContents", &JobOptions::hideContents},
    {"setJoliet", &JobOptions::joliet},
    {"setLaserOff", &JobOptions::laserOff},
    {"setRejectEmptyCD", &JobOptions::rejectEmptyCD},
    {"setRejectWithoutUserID", &JobOptions::rejectWithoutUserID},
    {"setRockRidge", &JobOptions::rockRidge},
};

// Serves every flag row of commands: the word the client sent, not an argument, selects the
// option. It can only switch an option on.
void cmdSetFlag(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    for (const FlagCommand& flag : flagCommands) {
        if (std::strcmp(c.name(), flag.name) == 0) {
            // The member access binds tighter than .*, so this reads as jobOptions.*(flag.option).
            s.jobOptions.*flag.option = 1;
            s.sendOK("%s", "");
            return;
        }
    }
    throw Exception("unknown command");
}

// One key fills both fields, so order matters: a later setWriteProtection replaces only
// writeProtectionKey, and a later setWaitForEmptyCD empties only acceptKey. Keys of up to 32 bytes
// pass.
void cmdSetAcceptKey(Server& s, Command& c)
{
    if (c.argc != 1 || std::strlen(c.arg(1)) > 32)
        throw Exception("setAcceptKey <key>");
    s.jobOptions.acceptKey = c.arg(1);
    s.jobOptions.writeProtectionKey = c.arg(1);
    s.sendOK("%s", "");
}

void cmdSetBootImage(Server& s, Command& c)
{
    if (c.argc != 1)
        throw Exception("setBootImage <filename>");
    const char* name = c.arg(1);
    // Leading slashes are dropped before the check, so "/boot/a.img" is examined and stored as
    // "boot/a.img".
    while (*name == '/')
        ++name;
    // The boot image is a file of the session: it may not point outside it.
    Server::checkFileName(name);
    s.jobOptions.bootImage = name;
    s.sendOK("%s", "");
}

void cmdSetCopies(Server& s, Command& c)
{
    int copies = 0;
    // The order of the tests matters: the argument is read only when there is exactly one, and
    // copies is compared only once it has been parsed. A number above maxCopies is refused, not
    // lowered as setSpeed does, and the earlier value stays.
    if (c.argc != 1 || !parseNumber(c.arg(1), copies) || copies < 1 || copies > config().maxCopies)
        throw Exception("missing or invalid argument");
    s.jobOptions.copies = copies;
    s.sendOK("%s", "");
}

// Matched exactly, including case. The error text of cmdSetMedium repeats this list, so a new kind
// belongs in both.
const char* const mediumKinds[] = {"CD-R", "CD-RW", "DVD-RW", "DVD-R", "DVD+RW", "DVD+R"};

void cmdSetMedium(Server& s, Command& c)
{
    if (c.argc == 1) {
        for (const char* kind : mediumKinds) {
            if (std::strcmp(c.arg(1), kind) == 0) {
                // Only the DVD kinds go through this check. It runs before the assignment, so an
                // exception from it leaves the earlier medium in place.
                if (std::strncmp(kind, "DVD", 3) == 0)
                    MediumInspection::checkMediumKind(config(), kind);
                s.jobOptions.medium = kind;
                s.sendOK("%s", "");
                return;
            }
        }
    }
    // Reached both for a wrong number of arguments and for a kind that is not in the list.
    throw Exception("setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]");
}

void cmdSetOverburn(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    // Without overburn support the client still gets its OK and the option becomes 0, whereas
    // setVerify answers an unsupported request with an error.
    s.jobOptions.overburn = config().active().overburnSupport ? 1 : 0;
    s.sendOK("%s", "");
}

// The version also decides how login behaves: up to 2 it is acknowledged without a check, so a
// client that wants a real login must announce 3 or more first.
void cmdSetProtocol(Server& s, Command& c)
{
    int version = 0;
    if (c.argc != 1 || !parseNumber(c.arg(1), version) || version < 1)
        throw Exception("missing or invalid argument");
    s.jobOptions.protocolVersion = version;
    // Version 2 and up turn both outputs on. Going back to version 1 does not turn them off again.
    if (version > 1) {
        s.showCdrecord = 1;
        s.showMkisofs = 1;
    }
    s.sendOK("%s", "");
}

void cmdSetShowCdrecord(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    // Held in the Server object and not in jobOptions, so resetting the job options does not touch
    // it.
    s.showCdrecord = 1;
    s.sendOK("%s", "");
}

void cmdSetShowMkisofs(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    s.showMkisofs = 1;
    s.sendOK("%s", "");
}

void cmdSetSpeed(Server& s, Command& c)
{
    int speed = 0;
    if (c.argc != 1 || !parseNumber(c.arg(1), speed) || speed < 0)
        throw Exception("missing or invalid argument");
    // Too high a speed is lowered, not refused: with a maxSpeed of 16, a request for 52 stores 16.
    // Zero is accepted and stored as it is.
    s.jobOptions.speed = speed > config().maxSpeed ? config().maxSpeed : speed;
    s.sendOK("%s", "");
}

void cmdSetVerify(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    if (!config().active().verify)
        throw Exception("not supported");
    s.jobOptions.verify = 1;
    s.sendOK("%s", "");
}

// Opening a session resets jobOptions and, if the session was named, puts that name into volumeID.
// An ID meant for the job therefore has to be sent after newSession or openSession.
void cmdSetVolumeID(Server& s, Command& c)
{
    if (c.argc != 1 || std::strlen(c.arg(1)) > 32)
        throw Exception("setVolumeID <ID>");
    s.jobOptions.volumeID = c.arg(1);
    s.sendOK("%s", "");
}

void cmdSetWaitForEmptyCD(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    // Undoes the acceptKey half of setAcceptKey and leaves writeProtectionKey alone. The next line
    // sets the same option as setRejectWithoutUserID.
    s.jobOptions.acceptKey = "";
    s.jobOptions.rejectWithoutUserID = 1;
    s.sendOK("%s", "");
}

void cmdSetWriteProtection(Server& s, Command& c)
{
    if (c.argc != 1)
        throw Exception("setWriteProtection <key>");
    s.jobOptions.writeProtectionKey = c.arg(1);
    s.sendOK("%s", "");
}

void cmdSetWriter(Server& s, Command& c)
{
    requireArgs(c, 1, 1);
    // The text is stored even if it picks no writer, and the command still succeeds.
    s.jobOptions.writer = c.arg(1);
    // A writer the name picks (by its number or name) serves the next jobs
    // alone; the client hears which one, and hears nothing for a name that
    // picks none (any suitable writer serves then).
    std::shared_ptr<WriterQueues> queues = writerQueues();
    // Without queues the result is the same as for a name that picks none: -1, and no HINT. The
    // index counts from 0 and the reply from 1, so index 0 is announced as "writer 1".
    int named = queues ? queues->named(c.arg(1)) : -1;
    Server::ReplyBatch batch(s);
    if (named >= 0)
        s.sendLine("HINT", "writer %d", named + 1);
    s.sendOK("%s", "");
}

void cmdResetOptions(Server& s, Command& c)
{
    requireArgs(c, 0, 0);
    s.jobOptions.reset();
    s.sendOK("%s", "");
}

// Answers to a medium wait. When nothing waits they are absorbed: the
// command owes no reply.
void cmdAbsorb(Server& s, Command&) { --s.openCommands; }

// The rows from setAcceptEmptyCD to cancel take back the open command and send nothing, so a
// client must not wait for an OK after them.
const CommandEntry commands[] = {
    {"setBlankTOC", cmdSetFlag},
    {"setBurnOffline", cmdSetFlag},
    {"setCloseCD", cmdSetFlag},
    {"setDAO", cmdSetFlag},
    {"setDVDVideo", cmdSetFlag},
    {"setFormat", cmdSetFlag},
    {"setHFS", cmdSetFlag},
    {"setHideContents", cmdSetFlag},
    {"setJoliet", cmdSetFlag},
    {"setLaserOff", cmdSetFlag},
    {"setRejectEmptyCD", cmdSetFlag},
    {"setRejectWithoutUserID", cmdSetFlag},
    {"setRockRidge", cmdSetFlag},
    {"setAcceptKey", cmdSetAcceptKey},
    {"setBootImage", cmdSetBootImage},
    {"setCopies", cmdSetCopies},
    {"setMedium", cmdSetMedium},
    {"setOverburn", cmdSetOverburn},
    {"setProtocol", cmdSetProtocol},
    {"setShowCdrecord", cmdSetShowCdrecord},
    {"setShowMkisofs", cmdSetShowMkisofs},
    {"setSpeed", cmdSetSpeed},
    {"setVerify", cmdSetVerify},
    {"setVolumeID", cmdSetVolumeID},
    {"setWaitForEmptyCD", cmdSetWaitForEmptyCD},
    {"setWriteProtection", cmdSetWriteProtection},
    {"setWriter", cmdSetWriter},
    {"resetOptions", cmdResetOptions},
    {"setAcceptEmptyCD", cmdAbsorb},
    {"setAcceptKey2", cmdAbsorb},
    {"setAcceptMedium", cmdAbsorb},
    {"setAcceptWithoutUserID", cmdAbsorb},
    {"cancel", cmdAbsorb},
};

}  // namespace

void addOptionCommands() { CommandTable::add(commands); }
