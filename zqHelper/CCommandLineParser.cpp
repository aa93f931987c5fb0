#include "CCommandLineParser.h"

#include <strings.h>

#include "AldrixClientLog.h"

namespace zqhelper {

void CCommandLineParser::RegisterCmdLine(RegisterAtom atom) {
    if (!atom.handler) {
        return;
    }
    m_atoms.push_back(std::move(atom));
}

void CCommandLineParser::SetDefaultHandler(std::function<int32_t()> handler) {
    m_default = std::move(handler);
}

bool CCommandLineParser::MatchesOption(const std::string& text, const std::string& option) {
    return !option.empty() && text.size() >= option.size() &&
           ::strncasecmp(text.c_str(), option.c_str(), option.size()) == 0;
}

int32_t CCommandLineParser::ParseCommandLine(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return -1;
    }
    const std::string given(text);
    for (const RegisterAtom& atom : m_atoms) {
        if (MatchesOption(given, atom.option)) {
            return atom.handler();
        }
    }
    ZQ_LOG_TRACE << "进程命令行未匹配到任何执行函数!!!";
    return m_default ? m_default() : -1;
}

}  // namespace zqhelper
