#include "burn/ImageCreation.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "burn/EngineContext.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsProgress.h"
#include "burn/ToolRun.h"
#include "config/Config.h"
#include "config/ToolPath.h"

// Accepts a sector only when prefix, size, blank, name and closing star all fit, and sets bytes
// and name only then. "///... 5000 my file *" gives 5000 and "my file".
bool ImageSectorFilter::readMarker(const char* sector, long& bytes, String& name)
{
    static const char prefix[] = "///... ";
    if (std::memcmp(sector, prefix, sizeof prefix - 1) != 0)
        return false;
    const char* p = sector + sizeof prefix - 1;
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || *end != ' ' || n <= 0)
        return false;
    // The text ends at the first zero byte (putDummy pads with zeros); the
    // name runs up to the last blank, which must be followed by "*".
    const char* text = end + 1;
    const char* limit = static_cast<const char*>(std::memchr(text, '\0', sector + sectorSize - text));
    if (limit == nullptr)
        limit = sector + sectorSize;
    const char* star = nullptr;
    // Keeping the last match lets a name contain " *" itself: "a *b *" yields "a *b".
    for (const char* q = text; q + 1 < limit; ++q)
        if (q[0] == ' ' && q[1] == '*')
            star = q;
    if (star == nullptr || star == text)
        return false;
    bytes = n;
    name = String(text, static_cast<int>(star - text));
    return true;
}

ImageSectorFilter::Verdict ImageSectorFilter::next(const char* sector)
{
    Verdict v;
    if (toSkip > 0) {
        --toSkip;
        v.kind = Kind::suppressed;
        return v;
    }
    if (readMarker(sector, v.fileBytes, v.name)) {
        v.kind = Kind::marker;
        // The marker sector stands for the file's first sector, so only the rest is skipped: 5000
        // bytes fill 3 sectors and give 4999 / 2048 = 2, while 2048 bytes give 0.
        toSkip = (v.fileBytes - 1) / sectorSize;
    }
    return v;
}

namespace {

// Limits each wait for output, not the whole run.
constexpr int mkisofsTimeoutSeconds = 120;

}  // namespace

void createISOImage(const EngineContext& engine, ClientChannel& client, const String& sessionDir, time_t jobStart)
{
    logWrite(logConnections, String("Server::createISOImage() ").append(sessionDir));
    client.sendNamedText("HINT", "writer reserved");
    client.sendNamedText("HINT", "CD detected");
    client.sendNamedText("HINT", "making image");

    MkisofsInputs inputs =
        mkisofsInputsFromConfig(engine.settings, client.options(), sessionDir, client.loginName(), jobStart);
    // An image for the client never belongs to a writer.
    inputs.holdsWriter = false;
    // The image comes raw from its standard output, read here beside the
    // lines of its error stream.
    Process mkisofs(engine.toolPath("mkisofs"));
    ToolRun run(client, mkisofs);
    run.args(buildMkisofsArgList(inputs));
    run.how().workingDirectory = inputs.sessionDir;
    run.how().separateStderr = true;
    run.start();

    long allowanceKB = static_cast<long>(engine.settings.active().transferLimitMB) * 1024;
    // The image is read a megabyte at a time: mkisofs does not wait on a
    // pipe drained one sector at a time, and the sectors of a read leave in
    // a few gathered sends with their lines.
    constexpr int sectorsPerRead = 512;
    const int sectorSize = ImageSectorFilter::sectorSize;
    ::fcntl(mkisofs.stdoutFd(), F_SETPIPE_SZ, sectorsPerRead * sectorSize);
    std::vector<char> block(static_cast<size_t>(sectorsPerRead) * sectorSize);
    std::vector<const char*> toSend;
    toSend.reserve(sectorsPerRead);
    long firstToSend = 1;
    int filled = 0;
    long sectors = 0;
    ImageSectorFilter filter;
    MkisofsProgress progress(client, true);
    auto sendPending = [&] {
        if (!toSend.empty() &&
            !client.sendSectors(firstToSend, toSend.data(), static_cast<int>(toSend.size()), sectorSize))
            throw Exception("Unexpected end of outStream");
        toSend.clear();
        firstToSend = sectors + 1;
    };
    bool outputOpen = true;
    bool errorsOpen = true;
    while (outputOpen) {
        struct pollfd fds[2] = {{mkisofs.stdoutFd(), POLLIN, 0}, {mkisofs.stderrFd(), POLLIN, 0}};
        int watched = errorsOpen && !mkisofs.hasBufferedLine() ? 2 : 1;
        int ready = mkisofs.hasBufferedLine() ? 1 : ::poll(fds, watched, mkisofsTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            mkisofs.stop();
            throw Exception("mkisofs timeout");
        }
        if (errorsOpen && (mkisofs.hasBufferedLine() || (watched == 2 && fds[1].revents))) {
            const char* line = mkisofs.readLine(mkisofsTimeoutSeconds);
            if (line == nullptr)
                errorsOpen = false;
            else
                progress.line(line);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = ::read(mkisofs.stdoutFd(), block.data() + filled, block.size() - static_cast<size_t>(filled));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            outputOpen = false;
            break;
        }
        filled += static_cast<int>(n);
        int whole = filled / sectorSize;
        for (int i = 0; i < whole; ++i) {
            const char* sector = block.data() + static_cast<size_t>(i) * sectorSize;
            ImageSectorFilter::Verdict v = filter.next(sector);
            if (v.kind == ImageSectorFilter::Kind::suppressed)
                continue;
            if (v.kind == ImageSectorFilter::Kind::marker) {
                sendPending();
                ++sectors;
                firstToSend = sectors + 1;
                client.sendStatus(702, String().append(v.fileBytes).append(" ").append(v.name), 10);
                continue;
            }
            if (allowanceKB <= 0) {
                sendPending();
                throw Exception(String("The transfer of image files is currently")
                                    .append(" limited by the owner of the server to ")
                                    .append(engine.settings.active().transferLimitMB)
                                    .append(" MB!"));
            }
            allowanceKB -= 2;
            ++sectors;
            toSend.push_back(sector);
        }
        sendPending();
        // The start of a sector still on its way moves to the front.
        int rest = filled - whole * sectorSize;
        if (rest > 0 && whole > 0)
            std::memmove(block.data(), block.data() + static_cast<size_t>(whole) * sectorSize,
                         static_cast<size_t>(rest));
        filled = rest;
    }
    // Whatever mkisofs still says about the end of its run.
    while (errorsOpen) {
        const char* line = mkisofs.readLine(mkisofsTimeoutSeconds);
        if (line == nullptr)
            break;
        progress.line(line);
    }
    // A run that ended badly has sent a truncated image: the client must not
    // take it for a complete one.
    if (mkisofs.getResult() != 0)
        throw Exception("can't make CD-image");
    logWrite(logCommands, String("sectors = ").append(sectors));
    logWrite(logCommands, "image complete");
}
