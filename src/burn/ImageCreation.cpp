/*
 * Runs mkisofs and streams the ISO image from its standard output to a client, sector by sector,
 * while its standard error feeds the progress report. createISOImage collects the piped bytes into
 * whole 2048-byte sectors and asks ImageSectorFilter about each one: data goes out raw after a
 * status line, a marker becomes an announcement, and the sectors it covers are dropped. The filter
 * counts down the sectors to drop between calls, so it must see each sector once and in image
 * order.
 */
#include "burn/ImageCreation.h"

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
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsProgress.h"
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

void createISOImage(ClientChannel& client, const String& sessionDir, time_t jobStart)
{
    logWrite(2, String("Server::createISOImage() ").append(sessionDir));
    client.sendNamedText("HINT", "writer reserved");
    client.sendNamedText("HINT", "CD detected");
    client.sendNamedText("HINT", "making image");

    MkisofsInputs inputs =
        mkisofsInputsFromConfig(client.options(), sessionDir, client.loginName(), jobStart);
    // An image for the client never belongs to a writer.
    inputs.holdsWriter = false;
    Process mkisofs(getToolPath("mkisofs"));
    startMkisofs(mkisofs, client, inputs, true);

    long allowanceKB = static_cast<long>(config().getActiveInt("transferLimitMB")) * 1024;
    std::vector<char> sector(ImageSectorFilter::sectorSize);
    int filled = 0;
    long sectors = 0;
    ImageSectorFilter filter;
    MkisofsProgress progress(client, true);
    bool outputOpen = true;
    bool errorsOpen = true;
    while (outputOpen) {
        struct pollfd fds[2] = {{mkisofs.stdoutFd(), POLLIN, 0}, {mkisofs.stderrFd(), POLLIN, 0}};
        // Lines already read into the buffer would not wake poll, so they are handled first
        // without waiting. A closed stderr is no longer watched, since its hang-up would end every
        // poll at once.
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
        // Hang-up and error also lead to read, which then reports the end of the output. After a
        // skipped poll revents is still 0 and the loop starts over.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // A pipe may deliver any part of a sector; asking only for the missing bytes keeps the
        // buffer aligned to sector boundaries.
        ssize_t n = ::read(mkisofs.stdoutFd(), sector.data() + filled, sector.size() - filled);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            outputOpen = false;
            break;
        }
        filled += static_cast<int>(n);
        if (filled < ImageSectorFilter::sectorSize)
            continue;
        filled = 0;
        ImageSectorFilter::Verdict v = filter.next(sector.data());
        if (v.kind == ImageSectorFilter::Kind::suppressed)
            continue;
        if (v.kind == ImageSectorFilter::Kind::marker) {
            ++sectors;
            client.sendStatus(702, String().append(v.fileBytes).append(" ").append(v.name), 10);
            continue;
        }
        // Checked before sending, and only for data sectors: a limit of 1 MB is 1024 KB, so 512
        // sectors pass and the 513th throws.
        if (allowanceKB <= 0)
            throw Exception(String("The transfer of image files is currently")
                                .append(" limited by the owner of the server to ")
                                .append(config().getActiveInt("transferLimitMB"))
                                .append(" MB!"));
        allowanceKB -= 2;
        ++sectors;
        client.sendStatus(701, String("sector ").append(sectors), 10);
        if (!client.sendBytes(sector.data(), ImageSectorFilter::sectorSize))
            throw Exception("Unexpected end of outStream");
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
    logWrite(3, String("sectors = ").append(sectors));
    logWrite(3, "image complete");
}
