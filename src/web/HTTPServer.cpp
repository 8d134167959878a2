#include "web/HTTPServer.h"
#include "web/Html.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <sys/stat.h>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/PasswordThrottle.h"
#include "base/PeerBudget.h"
#include "base/PrintWriter.h"
#include "base/Socket.h"
#include "config/Config.h"
#include "protocol/ServerPro.h"
#include "scheduling/Scheduling.h"
#include "web/PageContext.h"
#include "web/StatusPage.h"
#include "web/WebSocketHandshake.h"

int HTTPServer::bodyTimeoutMilliseconds = 10000;

namespace {
// Serialises everything a posted form does: editor values, the file, the
// reload and the page built from them.
std::mutex postLock;

const char* const version = "2.6.6";

bool isDirectory(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// serve() tests the file path, not the uri, because a directory has become its index.html by then.
bool isTemplate(const String& path)
{
    return path.endsWith(".html") || path.endsWith(".htm") || path.endsWith(".jnlp");
}

// Pages that get more than the shared parts: the uri that selects them and
// what they add, in the order the fillers run.
struct Route {
    const char* uri;
    bool prefix;
    void (*fill)(PageContext&);
};
// serve() runs the filler of each route that matches, not just the first, and always before
// Pages::common.
const Route routes[] = {
    {"/about.html", false, Pages::about},
    {"/status.html", false, Pages::status},
    {"/config.html", false, Pages::configText},
    {"/config/", true, Pages::configPage},
};

// A refused support form is shown as /support.html, which lies outside /config/, yet it needs the
// fillers of a configuration page.
bool routeMatches(const Route& route, const PageContext& context)
{
    if (route.fill == Pages::configPage && context.supportError)
        return true;
    return route.prefix ? context.uri.startsWith(route.uri) : context.uri.equals(route.uri);
}

// Resources made by the server itself rather than read from the web directory.
struct Generated {
    const char* uri;
    void (*make)(HTTPResponse&);
};
// Looked up before the web directory, so a file of the same name there is not reached.
const Generated generated[] = {
    {"/status.json", [](HTTPResponse& r) { r.setContent(statusJson(gatherStatus()), "application/json"); }},
};

// Reads exactly length bytes of form body. A browser that stops sending is
// given up after the body time-out; nothing is locked while it is read.
bool readBody(InputStream& in, int length, String& body)
{
    char block[4096];
    while (body.length() < length) {
        // The limit applies to each pause, so a slow but steady sender passes here and is bounded
        // by the deadline set in run().
        if (!in.available(HTTPServer::bodyTimeoutMilliseconds))
            return false;
        int want = length - body.length();
        int n;
        try {
            // Asks for no more than is still missing, so nothing behind the body is consumed: for
            // 5000 bytes the first read takes at most 4096, and after a full one the next takes at
            // most 904.
            n = in.read(block, want < static_cast<int>(sizeof block) ? want : static_cast<int>(sizeof block));
        } catch (const Exception&) {
            return false;  // the request's whole time is used up
        }
        if (n <= 0)
            return false;
        body.append(block, n);
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}
}  // namespace

// "a=1&b=x+y%2C" gives the two lines "a=1" and "b=x y,", since 2C is 2 * 16 + 12 = 44, the comma.
// A "%" with fewer than two characters behind it stays as it is.
String decodeForm(const char* body, int length)
{
    String out;
    for (int i = 0; i < length; ++i) {
        char c = body[i];
        if (c == '&') {
            out.append('\n');
        } else if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < length) {
            int value = hexValue(body[i + 1]) * 16 + hexValue(body[i + 2]);
            // Each encoded byte from 128 up gives its own "_", so a two-byte UTF-8 character
            // arrives as two of them.
            out.append(value >= 128 ? '_' : static_cast<char>(value));
            i += 2;
        } else if (c == '\r' && i + 1 < length) {
            out.append('\n');
            if (body[i + 1] == '\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

String clientStartPage(const String& httpDir, const String& uri)
{
    String page(uri);
    if (page.equals("/Quillet/4netscape.html") && !pathExists(joinPath(httpDir, "Quillet/4netscape/swing.jar")))
        page = "/Quillet/4netscape/swing.html";
    // The rules apply one after the other: the second sees what the first
    // made of the page.
    if (page.equals("/Quillet/4netscape.html") || page.endsWith("/4pluginIE.html") ||
        page.endsWith("/4pluginRSA.html") || page.endsWith("/4pluginJRE.html")) {
        String marker("Quillet/4pluginRSA/version-");
        marker.append(String(version).substring(0, 5));
        if (!pathExists(joinPath(httpDir, "Quillet/4pluginRSA/Quillet.jar")) ||
            !pathExists(joinPath(httpDir, marker.c_str())))
            page = "/Quillet/4pluginRSA/info.html";
    }
    return page;
}

String localAddress(int fd)
{
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = "localhost";
    if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr)
        return String("localhost");
    return String(text);
}

HTTPServer::HTTPServer(Socket& s) : socket(s), client(s.getPeerAddress()) {}

void HTTPServer::send(HTTPRequest& request, HTTPResponse& response, PrintWriter& out)
{
    response.send(out, !request.method.equalsIgnoreCase("HEAD"));
    accessLog(client, request, response);
}

int HTTPServer::requestTimeoutSeconds = 60;
int HTTPServer::headTimeoutSeconds = 10;

int HTTPServer::browserLimit() { return std::max(128, 4 * config().active().maxOpenConnections); }

void HTTPServer::refuse(Socket& socket, const char* why)
{
    static OncePerSecond logged;
    const String& address = socket.getPeerAddress();
    if (logged.due(address))
        logWrite(logConnections, String(why).append(" from ").append(address).append(": 503 Service Unavailable"));
    // A browser that finds its request unread gets a reset instead of the
    // page: what it sent is taken first (a moment is given for a request on
    // its way), and the close does not wait for more.
    int fd = socket.getFd();
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
        char scratch[4096];
        while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }
    socket.setDrainSeconds(0);
    try {
        PrintWriter out = socket.writer();
        HTTPResponse::serviceUnavailable().send(out);
    } catch (const Exception& e) {
        logWrite(logErrors, String("Exception: ").append(e.getMessage()));
    }
}

bool HTTPServer::readRequest(HTTPRequest& request)
{
    InputStream& in = socket.getInputStream();
    auto started = std::chrono::steady_clock::now();
    in.setDeadline(std::min(headTimeoutSeconds, requestTimeoutSeconds) * 1000);
    // A request whose bytes are all here is read at once; one that has to be
    // waited for takes a place among its address's unfinished requests.
    static const char* const tooManyUnfinished = "too many unfinished requests";
    BudgetSlot unfinished;
    in.beforeWaiting([&] {
        unfinished = peerBudgets().unfinished.claim(client, browserLimit());
        if (!unfinished)
            throw Exception(tooManyUnfinished);
    });
    try {
        request.readMethod(in);
        if (request.method.equalsIgnoreCase("TAVP")) {
            // A client of the line protocol: not a browser, whatever browsers hold.
            in.beforeWaiting(nullptr);
            return true;
        }
        BudgetSlot browser = peerBudgets().browsers.claim(client, browserLimit());
        if (!browser) {
            in.beforeWaiting(nullptr);
            refuse(socket, "too many browsers at once");
            return false;
        }
        socket.keepUntilClosed(std::move(browser));
        request.readHead(in);
    } catch (const Exception& e) {
        in.beforeWaiting(nullptr);
        if (!e.getMessage().equals(tooManyUnfinished))
            throw;
        refuse(socket, tooManyUnfinished);
        return false;
    }
    in.beforeWaiting(nullptr);
    // The head had its own time; the whole request keeps the rest of its own.
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    in.setDeadline(std::max<long>(0, requestTimeoutSeconds * 1000L - used.count()));
    return true;
}

void HTTPServer::run()
{
    logWrite(logWebTracing, String("HTTPServer::run() start ").append(socket.getFd()));
    PrintWriter out = socket.writer();
    InputStream& in = socket.getInputStream();
    HTTPRequest request;
    if (!readRequest(request))
        return;
    const String& method = request.method;
    bool get = method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD");
    if (get || method.equalsIgnoreCase("POST")) {
        logWrite(logWebTracing, String(client)
                                    .append(" <")
                                    .append(method)
                                    .append("> <")
                                    .append(request.uri)
                                    .append("> <")
                                    .append(request.protocol)
                                    .append(">"));
        if (request.uri.indexOf("..") >= 0 || !request.uri.startsWith("/")) {
            HTTPResponse response = HTTPResponse::notFound();
            send(request, response, out);
            return;
        }
    }
    if (get && WebSocketHandshake::wanted(request)) {
        // A client connection from here on: it gives its browser place back
        // (clients are bounded by their greeting).
        socket.keepUntilClosed(BudgetSlot());
        WebSocketHandshake::serve(socket, request, client);
        return;
    }
    if (get) {
        if (request.uri.endsWith(".html"))
            request.uri = clientStartPage(config().active().httpDir, request.uri);
        if (request.uri.endsWith("/"))
            request.uri.append("index.html");
        HTTPResponse response = serve(request, false, false);
        send(request, response, out);
        logWrite(logWebTracing, "HTTPServer::run() OK");
    } else if (method.equalsIgnoreCase("TAVP")) {
        // The rest of the request line belongs to the switch, not to the
        // client protocol; whatever follows it is the first command. A
        // client may think between commands as long as it likes.
        HTTPTokenizer(in).skipLine();
        in.setDeadline(-1);
        ServerPro server(socket.getFd(), &in);
        server.output = socket.output();
        server.serve();
        logWrite(logTracing, "~ServerPro()");
        return;
    } else if (method.equalsIgnoreCase("POST") && request.uri.startsWith("/config/")) {
        handlePost(request, out);
    } else {
        HTTPResponse response = HTTPResponse::notImplemented();
        send(request, response, out);
    }
    logWrite(logWebTracing, "HTTPServer::run() end");
}

void HTTPServer::handlePost(HTTPRequest& request, PrintWriter& out)
{
    logWrite(logConnections, String("POST ").append(request.uri));
    // The body is read before the lock is taken and only up to a size no
    // configuration form comes near, so a browser can neither hold the lock
    // by sending slowly nor fill the memory.
    if (request.contentLength < 0 || request.contentLength > maxFormBytes) {
        logWrite(logErrors, String("POST refused: Content-Length ").append(request.contentLength));
        HTTPResponse response = HTTPResponse::tooLarge();
        send(request, response, out);
        return;
    }
    String body;
    // A body still on its way counts among the address's unfinished requests.
    BudgetSlot unfinished;
    if (socket.getInputStream().buffered() < request.contentLength) {
        unfinished = peerBudgets().unfinished.claim(client, browserLimit());
        if (!unfinished) {
            refuse(socket, "too many unfinished requests");
            return;
        }
    }
    if (!readBody(socket.getInputStream(), request.contentLength, body)) {
        logWrite(logErrors, String("POST ").append(request.uri).append(": the form did not arrive"));
        return;
    }
    unfinished.reset();
    // Every form carries the configuration password: guessing it is slowed
    // down by the address, waiting here, before the lock.
    if (!awaitPasswordTurn(client)) {
        HTTPResponse busy = HTTPResponse::serviceUnavailable();
        send(request, busy, out);
        return;
    }
    HTTPResponse response;
    {
        std::lock_guard<std::mutex> guard(postLock);
        Config& c = config();
        try {
            bool applied = false;
            bool supportError = false;
            String formError;
            try {
                c.applyForm(decodeForm(body.c_str(), body.length()));
                applied = true;
                passwordTried(client, true);
                if (request.uri.indexOf("/support.html") >= 0) {
                    if (!c.isFatal())
                        c.clearProblem();
                } else {
                    String password = c.getEditorText("password");
                    requestReload();
                    config().item("password").setEditorValue(password);
                }
            } catch (const Exception& e) {
                logWrite(logTracing, String("HTTPServer::run(): ").append(e.getMessage()));
                if (!applied)
                    passwordTried(client, !e.getMessage().equals("Invalid password"));
                if (request.uri.indexOf("/support.html") >= 0) {
                    request.uri = "/support.html";
                    supportError = true;
                } else if (!e.getMessage().equals("Invalid password") && !e.getMessage().equals("Do not match")) {
                    // The password messages stand beside the password field;
                    // anything else (a file that cannot be written, a value
                    // that is no number) would otherwise go unseen.
                    formError = String("The configuration was not saved: ").append(e.getMessage());
                    logWrite(logErrors, formError);
                }
            }
            response = serve(request, applied, supportError, formError);
        } catch (const Exception& e) {
            logWrite(logErrors, String("Exception: ").append(e.getMessage()));
            response = HTTPResponse::notImplemented();
        }
        config().showFileValuesInEditor();
    }
    send(request, response, out);
}

HTTPResponse HTTPServer::serve(HTTPRequest& request, bool formApplied, bool supportError, const String& formError)
{
    PageContext context{request, request.uri, client, String(), -1, false, false, String(), Template()};
    context.formApplied = formApplied;
    context.supportError = supportError;
    context.formError = formError;
    // Pages name the server as the browser did; an old browser that sent no
    // Host header gets the address it connected to.
    context.host = request.host.isEmpty() ? localAddress(socket.getFd()) : request.host;
    String& uri = context.uri;
    if (uri.startsWith("/status.html?interval=")) {
        int interval = 0;
        for (int i = static_cast<int>(std::strlen("/status.html?interval=")); i < uri.length(); ++i)
            interval = (interval * 10 + (uri.charAt(i) - '0')) % 100000;
        context.interval = interval;
        uri = "/status.html";
    }
    int jnlp = uri.indexOf(".jnlp?");
    String webStartArguments;
    if (jnlp >= 0) {
        webStartArguments = WebStart::store(client, uri.substring(jnlp + 6));
        uri = uri.substring(0, jnlp + 5);
    }
    HTTPResponse response;
    for (const Generated& g : generated) {
        if (uri.equals(g.uri)) {
            g.make(response);
            return response;
        }
    }
    const String& httpDir = config().active().httpDir;
    String path = stripTrailingSlashes(String(httpDir).append("/").append(uri));
    if (isDirectory(path)) {
        path.append("/index.html");
    } else if (!pathExists(path) && uri.equals("/index.html")) {
        uri = "/status.html";
        path = joinPath(httpDir, "status.html");
    }
    if (!pathExists(path)) {
        // A missing page is the browser's mistake, not the server's: it gets
        // the error page instead of a closed connection.
        logWrite(logCommands, String("Cannot open ").append(path));
        // The web directory's own error page, in the browser's language and
        // with the pages' frame; the built-in one without it.
        String notFoundPage = joinPath(httpDir, "404.html");
        if (!pathExists(notFoundPage))
            return HTTPResponse::notFound();
        context.page.page = loadLocalized(request.acceptLanguage, notFoundPage);
        context.page.replace("@URI@", Html::escape(uri));
        Pages::common(context);
        response.setContent(String(context.page.page), "text/html");
        response.setStatus(404);
        return response;
    }
    if (!isTemplate(path)) {
        response.serveFile(path);
        return response;
    }
    context.page.page = loadLocalized(request.acceptLanguage, path);
    for (const Route& route : routes)
        if (routeMatches(route, context))
            route.fill(context);
    Pages::common(context);
    if (path.endsWith(".jnlp")) {
        WebStart::insert(client, context.page.page, webStartArguments);
        response.setContent(String(context.page.page), "application/x-java-jnlp-file");
    } else {
        response.setContent(String(context.page.page), "text/html");
    }
    return response;
}
