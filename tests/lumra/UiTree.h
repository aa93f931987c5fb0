// An install tree of the user interface for the manager's and the main window's tests: the
// interface configuration "lumra/libLumra.xml" and the resource list "resource\Resource.xml"
// packed as the maker's data files, the page library stand-in (signed and unsigned), and the
// argument-recording program as "zqAgent" and as menu programs (signed and unsigned).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "DataFilePack.h"
#include "TestSupport.h"

namespace lumratest {

inline constexpr char kMainWindowId[] = "{BD4595D5-8C6F-4950-8850-1495101B67F6}";
inline constexpr char kAboutDialogId[] = "{C1BFEC6E-D5BB-4B4D-93ED-62DB022CE044}";

// Two signed pages around a separator, an unsigned one, a command item, a bottom button that
// opens "-aboutUI" and one that names no window; two menu items sharing a text, one naming an
// unsigned program.
inline std::string mainConfigXml(const std::string& extraItems = "",
                                 const std::string& subKey = "tray;panel") {
    const std::string icon =
        "Icon=\":/mainWindow/agentLogo.png\" IconClick=\":/mainWindow/agentLogo.png\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Plugin>\n"
           " <Item Key=\"-mainUI\" Desc=\"主界面\" MainWnd=\"" +
           std::string(kMainWindowId) + "\" SubKey=\"" + subKey +
           "\">\n"
           "  <Item Key=\"overview\" Desc=\"概览\" Path=\"pages/libpage_signed.dylib\" "
           "Guid=\"page-overview\" " +
           icon +
           " DependModule=\"edr|hips\">\n"
           "   <Action><Item Param=\"-aboutUI\" Desc=\"关于\" Icon=\"\" IconHover=\"\"/>"
           "<Item Param=\"-nowhere\" Desc=\"无处\"/></Action>\n"
           "  </Item>\n"
           "  <Item Key=\"separator\" Path=\"-\"/>\n"
           "  <Item Key=\"scan\" Desc=\"病毒查杀\" Path=\"pages/libpage_signed.dylib\" "
           "Guid=\"page-scan\" " +
           icon +
           "/>\n"
           "  <Item Key=\"foreign\" Desc=\"外来\" Path=\"pages/libpage_unsigned.dylib\" "
           "Guid=\"page-foreign\" " +
           icon +
           "/>\n"
           "  <Item Key=\"cmd\" Desc=\"命令\" Path=\"-\" Guid=\"g\" " +
           icon + " Type=\"CmdLine\" Param=\"-aboutUI\"/>\n" + extraItems +
           "  <MenuItem>\n"
           "   <Item Text=\"Help\" Icon=\":/mainWindow/agentLogo.png\" Entry=\"bin/menuprog\" "
           "Param=\"--help me\"/>\n"
           "   <Item Text=\"HELP\" Icon=\":/mainWindow/agentLogo.png\" Entry=\"bin/other\" "
           "Param=\"second\"/>\n"
           "   <Item Text=\"Foreign\" Icon=\":/mainWindow/agentLogo.png\" "
           "Entry=\"bin/unsigned\"/>\n"
           "   <Item Text=\"NoEntry\" Icon=\":/mainWindow/agentLogo.png\"/>\n"
           "  </MenuItem>\n"
           " </Item>\n"
           " <Item Key=\"-aboutUI\" Desc=\"关于\" MainWnd=\"" +
           std::string(kAboutDialogId) +
           "\"><Item Key=\"about\" Desc=\"关于\"/></Item>\n"
           " <Item Key=\"-bare\" Desc=\"无子项\" MainWnd=\"" +
           std::string(kMainWindowId) +
           "\"/>\n"
           "</Plugin>\n";
}

inline std::string resourceXml(const std::string& respaths) {
    return "<?xml version=\"1.0\"?>\n<Resource><respaths>" + respaths + "</respaths></Resource>\n";
}

class UiTree {
public:
    // `dir` gets the tree; `config` is the plain text of libLumra.xml. Without
    // `agentStandIn` the tree's own zqAgent stays.
    UiTree(const std::string& dir, const std::string& config, bool agentStandIn = true)
        : m_dir(dir + "/") {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir + "lumra");
        fs::create_directories(m_dir + "pages");
        fs::create_directories(m_dir + "bin");
        fs::create_directories(m_dir + "plain");
        setConfig(config);
        const std::string built = zqtest::testPath("ZQ_PAGE_STANDIN_DIR");
        copy(built + "/signed/libpage_standin.dylib", "pages/libpage_signed.dylib");
        copy(built + "/libpage_standin.dylib", "pages/libpage_unsigned.dylib");
        if (agentStandIn) {
            copy(built + "/signed/lumra_fake_program", "zqAgent");
        }
        copy(built + "/signed/lumra_fake_program", "bin/menuprog");
        copy(built + "/signed/lumra_fake_program", "bin/other");
        copy(built + "/lumra_fake_program", "bin/unsigned");
    }

    void setConfig(const std::string& config) {
        zqtest::packDataFile(m_dir + "plain/libLumra.xml", config, m_dir + "lumra/libLumra.xml", 1);
    }
    void setResources(const std::string& text) {
        zqtest::packDataFile(m_dir + "plain/Resource.xml", text, m_dir + "resource\\Resource.xml",
                             1);
    }
    const std::string& dir() const { return m_dir; }
    // The arguments the recording program at `relative` got, every run.
    std::string argsOf(const std::string& relative) const {
        return zqtest::readFile(m_dir + relative + ".args");
    }

private:
    void copy(const std::string& from, const std::string& to) const {
        std::filesystem::copy_file(from, m_dir + to,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod((m_dir + to).c_str(), 0755);
    }

    std::string m_dir;
};

}  // namespace lumratest
