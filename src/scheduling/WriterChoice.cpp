#include "scheduling/WriterChoice.h"

#include <algorithm>

bool discServesJob(const DiscInWriter& disc, const String& medium, bool multisession)
{
    if (!disc.present || disc.kind.isEmpty())
        return false;
    // The medium inspection refuses a disc of any other kind than the named.
    if (!medium.isEmpty() && !medium.equals(disc.kind))
        return false;
    return disc.blank || (multisession && disc.appendable);
}

int preferredWriter(const std::vector<DiscInWriter>& free, const String& medium, bool multisession)
{
    int loaded = -1;
    int lowest = -1;
    for (const DiscInWriter& disc : free) {
        if (lowest < 0 || disc.writer < lowest)
            lowest = disc.writer;
        if (discServesJob(disc, medium, multisession) && (loaded < 0 || disc.writer < loaded))
            loaded = disc.writer;
    }
    return loaded >= 0 ? loaded : lowest;
}

std::vector<int> writersForNextCopy(const std::vector<int>& free, const std::vector<int>& usedByJob)
{
    std::vector<int> fresh;
    for (int writer : free)
        if (std::find(usedByJob.begin(), usedByJob.end(), writer) == usedByJob.end())
            fresh.push_back(writer);
    return fresh.empty() ? free : fresh;
}
