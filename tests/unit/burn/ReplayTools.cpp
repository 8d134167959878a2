/*
 * Puts a small shell script in the place of each burning tool; the script hands the tool's name
 * and arguments to a transcript player. The constructor writes the scripts and an empty rules
 * file, on() appends rules to it, and start() sends a command to the script of its tool. What is
 * shared with the player passes through files beside the rules, so a rule has to be written before
 * the run it is meant for.
 */
#include "ReplayTools.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "TempDir.h"

namespace {

const char* const toolNames[] = {"cdrecord",         "cdrdao",  "growisofs", "dvd+rw-format",
                                 "dvd+rw-mediainfo", "mkisofs", "verify"};

}  // namespace

ReplayTools::ReplayTools(const std::string& directory) : dir(directory), rules(directory + "/replay.rules")
{
    writeFile(rules, "");
    for (const char* tool : toolNames) {
        std::string path = program(tool);
        // exec lets the player take over the shell's process, so a signal sent to the tool reaches
        // the player itself. The quoted "$@" keeps arguments with spaces in one piece.
        writeFile(path, "#!/bin/sh\nexec " + std::string(DZ_BIN_DIR) + "/transcript-replay " + rules + " " + tool +
                            " \"$@\"\n");
        ::chmod(path.c_str(), 0755);
    }
}

void ReplayTools::on(const std::string& tool, const std::string& word, const std::string& transcript, bool once)
{
    // Opened for appending, so earlier rules keep their place in front. The stream closes on
    // return, which puts the rule on disk before a tool can start.
    std::ofstream out(rules, std::ios::app);
    out << tool << " " << word << " " << DZ_TRANSCRIPTS << "/" << transcript << ".txt" << (once ? " once" : "") << "\n";
}

void ReplayTools::reset()
{
    // The pattern needs a dot after the name, so it takes the run log but not the rules file,
    // which is emptied next. The scripts stay usable.
    runShell("rm -f " + rules + ".*");
    writeFile(rules, "");
}

std::string ReplayTools::program(const std::string& tool) const { return dir + "/replay-" + tool; }

std::string ReplayTools::toolSettings() const
{
    return "simulation=off\ncdrecordInternalPath=" + program("cdrecord") + "\ncdrdaoInternalPath=" + program("cdrdao") +
           "\ngrowisofsPath=" + program("growisofs") + "\ndvd+rw-formatPath=" + program("dvd+rw-format") +
           "\ndvd+rw-mediainfoPath=" + program("dvd+rw-mediainfo") + "\nmkisofsInternalPath=" + program("mkisofs") +
           "\nverifyPath=" + program("verify") + "\n";
}

std::vector<std::string> ReplayTools::runs() const
{
    std::vector<std::string> lines;
    // Before the first run there may be no log; reading then fails at once and the list is empty.
    std::ifstream in(rules + ".log");
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ReplayTools::runsOf(const std::string& tool, const std::string& word) const
{
    std::vector<std::string> found;
    for (const std::string& run : runs()) {
        std::istringstream words(run);
        std::string first;
        words >> first;
        if (first != tool)
            continue;
        bool has = word == "*";
        // Compares whole words and stops at "->", so a transcript's name never counts as an
        // argument. Only a lone "*" is special here; the other patterns of on() are compared
        // literally.
        for (std::string w; !has && words >> w && w != "->";)
            has = w == word;
        if (has)
            found.push_back(run);
    }
    return found;
}

std::unique_ptr<ToolProcess> ReplayTools::start(ToolCommand command)
{
    // The tool's name selects the script, so it must be one of toolNames; for another name no
    // script was written.
    command.program = String(program(command.tool.str()));
    return programs.start(std::move(command));
}
