// Picks the job of a zqHelper run from its option: the first registered option that the
// text begins with, compared without regard to case over the option's length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqhelper {

class CCommandLineParser {
public:
    struct RegisterAtom {
        std::string option;
        std::function<int32_t()> handler;
    };

    // Appends `atom`; one without a handler is not added.
    void RegisterCmdLine(RegisterAtom atom);
    // The handler run when no option matches (none by default).
    void SetDefaultHandler(std::function<int32_t()> handler);
    // Runs the handler of the first matching option and returns its result; -1 for a missing
    // or empty text; without a match the default handler's result, or -1 without one.
    int32_t ParseCommandLine(const char* text);

    // Whether `text` begins with `option` without regard to case (ASCII).
    static bool MatchesOption(const std::string& text, const std::string& option);

private:
    std::vector<RegisterAtom> m_atoms;
    std::function<int32_t()> m_default;
};

}  // namespace zqhelper
