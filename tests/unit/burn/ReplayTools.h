// Tools that play back what the real ones printed (tests/transcripts/): a
// ToolFactory for the engine's context, and the paths that the settings can
// name for the runs the engine makes without one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "burn/EngineContext.h"

class ReplayTools : public ToolFactory {
public:
    // The rules, the stand-in programs and the run log live in `directory`.
    explicit ReplayTools(const std::string& directory);

    // Runs of `tool` with `word` among their arguments ("*": any run; a word
    // ending in '*': an argument starting with the rest; "A&B": both) play
    // tests/transcripts/<transcript>.txt. The first rule that fits a run is
    // played; a rule added with once only for one run. Rules added later
    // come after the earlier ones.
    void on(const std::string& tool, const std::string& word, const std::string& transcript, bool once = false);
    // No rules and no runs any more.
    void reset();

    // The stand-in program for `tool`: runs the player with the rules.
    std::string program(const std::string& tool) const;
    // Configuration lines that point every tool path of the settings at the
    // stand-ins (simulation off).
    std::string toolSettings() const;

    // Every run so far: "TOOL ARG ... -> TRANSCRIPT" ("(none)" for a run
    // that no rule covered).
    std::vector<std::string> runs() const;
    // The runs of one tool whose arguments hold `word`.
    std::vector<std::string> runsOf(const std::string& tool, const std::string& word = "*") const;

    // The command's program is replaced by the stand-in of its tool.
    std::unique_ptr<ToolProcess> start(ToolCommand command) override;

private:
    std::string dir;
    std::string rules;
    ProcessToolFactory programs;
};
