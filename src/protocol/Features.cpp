#include "config/Config.h"
#include "protocol/Server.h"

// The feature lines of the greeting: what this server offers, so that the
// client can show only what works.
void Server::reportFeatures()
{
    const Config& c = config();
    for (const char* key : {"anonymousUse", "audioCDSupport", "cdrdao", "copySupport"})
        if (c.getActiveBoolean(key))
            sendLine("HINT", "%s", key);
    sendLine("HINT", "defaultSpeed %d %d %d", c.getActiveInt("defaultSpeed"), c.getActiveInt("defaultSpeedAudio"),
             c.getActiveInt("defaultSpeedCD-RW"));
    // With PAM the accounts live outside the server.
    if (c.getActiveBoolean("PAM"))
        sendLine("HINT", "managedAccounts");
    if (c.maxCopies > 1)
        sendLine("HINT", "maxCopies %d", c.maxCopies);
    sendLine("HINT", "maxSpeed %d", c.maxSpeed);
    sendLine("HINT", "maxMBTransferPerProject %d", c.maxMBytesPerSession.load());
    struct Feature {
        const char* key;
        const char* line;
    };
    for (const Feature& f : {Feature{"MP3decoding", "mp3"}, Feature{"oggDecoding", "ogg"},
                             Feature{"overburnSupport", "overburnSupport"}, Feature{"verify", "verify"}})
        if (c.getActiveBoolean(f.key))
            sendLine("HINT", "%s", f.line);
}
