#include "startup/DORizuver.h"

#include "base/Exception.h"
#include "base/Log.h"
#include "protocol/ServerPro.h"
#include "web/HTTPServer.h"

int DORizuver::silenceMilliseconds = 10000;

void DORizuver::run()
{
    try {
        if (socket->getInputStream().available(silenceMilliseconds)) {
            HTTPServer http(*socket);
            http.run();
        } else {
            ServerPro server(socket->getFd(), &socket->getInputStream());
            server.serve();
            logWrite(5, "~ServerPro()");
        }
    } catch (const Exception& e) {
        logWrite(1, String("Exception: ").append(e.getMessage()));
    } catch (const char* text) {
        logWrite(1, String("Catched: ").append(text));
    }
    Log::process().debug("threads", "%s", "terminated");
}
