#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string.h>

#include "base/Encoding.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "burn/BurnControl.h"
#include "config/Config.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "store/Session.h"

namespace {

bool isOneOf(const char* word, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::strcmp(word, name) == 0)
            return true;
    return false;
}

// What a connection that has not logged in may do when anonymous use is off.
bool allowedAnonymously(const char* word)
{
    return isOneOf(word, {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"});
}

// The bytes an upload command announces follow its line on the connection;
// a refused upload must still take them off, or they would be read as
// commands. 0 when the command carries none (or its count is no number).
long announcedBytes(const Command& command)
{
    const char* count = nullptr;
    if (std::strcmp(command.word[0], "putFile") == 0 && command.argc == 4)
        count = command.word[2];
    else if (std::strcmp(command.word[0], "putTrack") == 0 && command.argc == 2)
        count = command.word[2];
    else if (std::strcmp(command.word[0], "putFileContinue") == 0 && command.argc == 1)
        count = command.word[1];
    long n = 0;
    return count != nullptr && parseLong(count, 10, n) && n > 0 ? n : 0;
}

// The project file's own lines: recorded, never run.
bool isProjectLine(const char* word) { return isOneOf(word, {"add", "boot", "medium", "mkdir", "mv", "rm", "type"}); }

// Wipes the password words of a command once it is done with them.
struct PasswordWiper {
    Command& command;
    bool active;
    ~PasswordWiper()
    {
        if (active)
            for (int i = 1; i < Command::maxWords; ++i)
                explicit_bzero(command.word[i], Command::wordSize);
    }
};

}  // namespace

void Server::dispatch(char* text)
{
    ++openCommands;
    // 12 KB of words: on the heap, so that an idle connection's thread
    // does not keep them resident on its stack.
    auto held = std::make_unique<Command>();
    Command& command = *held;
    command.split(text);
    const char* word = command.word[0];
    bool secret = std::strcmp(word, "login") == 0 || std::strcmp(word, "changePassword") == 0;
    PasswordWiper wiper{command, secret};
    // The login id is logged as the client sent it: decoded, it could hold a
    // line end and fake a log line.
    std::string loginId;
    if (std::strcmp(word, "login") == 0)
        loginId = command.word[1];
    bool utf8 = config().mkisofsWithUTF8;
    for (int i = 1; i < Command::maxWords; ++i)
        decodeArgument(command.word[i], jobOptions.protocolVersion, utf8);

    // Passwords never reach the log: login and changePassword are logged with
    // the password masked.
    if (std::strcmp(word, "login") == 0)
        logWrite(logConnections, String("login ").append(loginId.c_str()).append(" xxxx"));
    else if (std::strcmp(word, "changePassword") == 0)
        logWrite(logConnections, "changePassword xxxx");
    else if (std::strncmp(word, "putFile", 7) == 0 || std::strcmp(word, "mkdir") == 0)
        logWrite(logEvents, String("command: <").append(text).append(">"));
    else
        logWrite(logCommands, String("command: <").append(text).append(">"));

    if (passwordHash.equals("unknown") && !allowedAnonymously(word) && !config().active().anonymousUse) {
        if (long bytes = announcedBytes(command); bytes > 0 && in != nullptr)
            Session::discard(*in, bytes);
        throw Exception("Anonymous use is not permitted.");
    }

    if (projectFile && projectRecording) {
        if (isProjectLine(word)) {
            std::fputs(text, projectFile.get());
            std::fputc('\n', projectFile.get());
            std::fflush(projectFile.get());
            sendOK("%s", "");
            return;
        }
        if (std::strcmp(word, "list") != 0) {
            projectFile.reset();
            projectRecording = false;
        }
    }

    if (command.word[0][0] == 0)
        throw Exception("empty command");
    // Lines for a writer are taken while a job of this connection runs on
    // it; here none does.
    if (int writer = writerPrefix(word); writer >= 0)
        throw Exception(String("no job of this connection on writer ").append(writer));
    const CommandEntry* entry = CommandTable::find(word);
    if (entry == nullptr) {
        saveLineStr(*this);
        throw Exception("unknown command");
    }
    entry->handler(*this, command);
}
