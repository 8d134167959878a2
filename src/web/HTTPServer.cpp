#include "web/HTTPServer.h"

#include "base/Log.h"
#include "base/PrintWriter.h"
#include "base/Socket.h"
#include "protocol/ServerPro.h"
#include "web/HTTPRequest.h"

int HTTPServer::requestTimeoutSeconds = 60;

void HTTPServer::run()
{
    logWrite(6, String("HTTPServer::run() start ").append(socket.getFd()));
    PrintWriter out(socket.getFd());
    InputStream& in = socket.getInputStream();
    in.setDeadline(requestTimeoutSeconds * 1000);
    HTTPRequest request(in);
    if (request.method.equalsIgnoreCase("TAVP")) {
        // The rest of the request line belongs to the switch, not to the
        // client protocol; whatever follows it is the first command. A
        // client may think between commands as long as it likes.
        HTTPTokenizer(in).skipLine();
        in.setDeadline(-1);
        ServerPro server(socket.getFd(), &in);
        server.serve();
        logWrite(5, "~ServerPro()");
        return;
    }
    // The pages of the web interface are not served by this build yet.
    HTTPResponse response = HTTPResponse::notImplemented();
    response.send(out, !request.method.equalsIgnoreCase("HEAD"));
    accessLog(socket.getPeerAddress(), request, response);
    logWrite(6, "HTTPServer::run() end");
}
