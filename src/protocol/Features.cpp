#include "config/Config.h"
#include "protocol/Server.h"

// The feature lines of the greeting: what this server offers, so that the
// client can show only what works.
void Server::reportFeatures()
{
    const Config& c = config();
    struct Feature {
        bool Settings::*on;
        const char* line;
    };
    for (const Feature& f :
         {Feature{&Settings::anonymousUse, "anonymousUse"}, Feature{&Settings::audioCDSupport, "audioCDSupport"},
          Feature{&Settings::cdrdao, "cdrdao"}, Feature{&Settings::copySupport, "copySupport"}})
        if (c.active().*f.on)
            sendLine("HINT", "%s", f.line);
    sendLine("HINT", "defaultSpeed %d %d %d", c.active().defaultSpeed, c.active().defaultSpeedAudio,
             c.active().defaultSpeedCdRw);
    // With PAM the accounts live outside the server.
    if (c.active().pam)
        sendLine("HINT", "managedAccounts");
    if (c.maxCopies > 1)
        sendLine("HINT", "maxCopies %d", c.maxCopies);
    sendLine("HINT", "maxSpeed %d", c.maxSpeed);
    sendLine("HINT", "maxMBTransferPerProject %d", c.active().maxMBytesPerSession);
    for (const Feature& f :
         {Feature{&Settings::mp3Decoding, "mp3"}, Feature{&Settings::oggDecoding, "ogg"},
          Feature{&Settings::overburnSupport, "overburnSupport"}, Feature{&Settings::verify, "verify"}})
        if (c.active().*f.on)
            sendLine("HINT", "%s", f.line);
}
