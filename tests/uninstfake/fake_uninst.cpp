// A stand-in of the programs the task plug-in starts (the uninstaller "uninst" and the helper
// "zqHelper"), copied under those names into a test's install directory. A test fixture,
// never product.
//
//   <name> ARGS...                      records ARGS, one per line, into "<own path>.args"
//                                       (written whole, then renamed into place); with a file
//                                       "<own path>.conf" beside it, also checks the uninstall
//                                       proof (below)
//   <name> --hold Master|Worker GATE    holds that uninstall lock, writes "<own path>.held",
//                                       and lets it go when the file GATE appears (60 s at most)
//   <name> --check LIBRARY [OPTION...]  loads LIBRARY, calls its export checkCanUninstall with
//                                       a framework user of its own, and writes the result in
//                                       hexadecimal into "<own path>.check" (an uninstallation
//                                       asking the display plug-in whether it may go on).
//                                       Options: "bundle=DIR" the settings directory;
//                                       "answer=confirm|cancel" a user who answers the prompt
//                                       the library shows with that button, after writing its
//                                       texts into "<own path>.prompt" and, with "grab=FILE",
//                                       its picture into FILE; "nodisplay" no display in the
//                                       environment
//
// The proof check: "<own path>.conf" names, one per line, "bundle=<settings directory>" and
// "key=<private key PEM file>". The program reads the proof from section "plugbase" through
// the framework's settings store, decodes the Base64 text, decrypts the one RSA block, and
// writes into "<own path>.proof" the clear text, and on a second line "match" when its GUID
// and task id are those of its "-g:" and "-task:" arguments, else "mismatch".
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "KnownLibraryLeaks.h"
#include "NamedMutex.h"
#include "RemoteUninst.h"
#include "packages/encoding/IBase64Encoding.h"

// The application the display plug-in makes for its prompt asks the session bus library and
// fontconfig for things they keep for the life of the process. Its threads (the X event reader,
// the D-Bus one) may still be ending, their data made by QThread's constructor not yet given
// back, when the leak check runs on a loaded machine. Named by function: only the runs that
// show a prompt pay for the symbols.
ZQ_KNOWN_LEAKS_BY_NAME("leak:libfontconfig.so\nleak:libdbus-1.so\nleak:QThread::QThread\n")

namespace {

std::string ownPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

bool writeWhole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::map<std::string, std::string> readConf(const std::string& path) {
    std::map<std::string, std::string> conf;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            conf[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return conf;
}

int hold(const std::string& self, const std::string& which, const std::string& gate) {
    const char* name =
        which == "Master" ? PluginQuorvex::kUninstMasterLock : PluginQuorvex::kUninstWorkerLock;
    Aldrix::NameMutex<1> lock(name, nullptr);
    if (!lock.try_lock()) {
        return 3;
    }
    writeWhole(self + ".held", "held\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lock.unlock();
    return 0;
}

// The user at the prompt the library shows: waits for the application the library makes for
// it, then, on that application's thread, records the prompt and presses `button`.
void answerThePrompt(const std::string& self, const std::string& button, const std::string& grab,
                     const std::atomic<bool>& checked) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!checked.load() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // 0 waiting, 1 no prompt yet, 2 answered.
        auto state = std::make_shared<std::atomic<int>>(0);
        QMetaObject::invokeMethod(
            app,
            [state, self, button, grab] {
                QWidget* prompt = QApplication::activeModalWidget();
                if (prompt == nullptr || prompt->objectName() != "verifyDialog" ||
                    prompt->windowHandle() == nullptr || !prompt->windowHandle()->isExposed()) {
                    state->store(1);
                    return;
                }
                auto text = [prompt](const char* name) {
                    auto* label = prompt->findChild<QLabel*>(name);
                    return label != nullptr ? label->text().toStdString() : std::string("-");
                };
                writeWhole(self + ".prompt",
                           text("labelMessage") + "\n" + text("labelInformative") + "\n" +
                               (prompt->findChild<QLineEdit*>("editPassword") != nullptr
                                    ? "password\n"
                                    : "no password\n"));
                if (!grab.empty()) {
                    prompt->grab().save(QString::fromStdString(grab));
                }
                auto* target = prompt->findChild<QPushButton*>(button.c_str());
                if (target != nullptr) {
                    target->click();
                }
                state->store(2);
            },
            Qt::QueuedConnection);
        while (state->load() == 0 && !checked.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (state->load() == 2) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int checkUninstall(const std::string& self, int argc, char** argv) {
    const std::string library = argv[2];
    std::string answer;
    std::string grab;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("bundle=", 0) == 0) {
            Aldrix::CAldrix::instance()->m_bundleDir = a.substr(7);
        } else if (a.rfind("answer=", 0) == 0) {
            answer = a.substr(7) == "confirm" ? "btnOk" : "btnCancel";
        } else if (a.rfind("grab=", 0) == 0) {
            grab = a.substr(5);
        } else if (a == "nodisplay") {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
        }
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return 3;
    }
    using Check = Aldrix::ErrorCode (*)(Aldrix::IAldrixUser*);
    auto check = reinterpret_cast<Check>(dlsym(handle, "checkCanUninstall"));
    if (check == nullptr) {
        return 4;
    }
    std::atomic<bool> checked{false};
    std::thread user;
    if (!answer.empty()) {
        user = std::thread(answerThePrompt, self, answer, grab, std::cref(checked));
    }
    const Aldrix::ErrorCode rc = check(zqtest::frameworkUser());
    checked.store(true);
    if (user.joinable()) {
        user.join();
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%x\n", static_cast<unsigned>(rc));
    writeWhole(self + ".check", text);
    return 0;
}

std::string decrypt(const std::string& keyFile, const std::string& block) {
    FILE* f = std::fopen(keyFile.c_str(), "r");
    if (f == nullptr) {
        return std::string();
    }
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) {
        return std::string();
    }
    std::string clear;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &length,
                         reinterpret_cast<const unsigned char*>(block.data()), block.size()) == 1) {
        std::vector<unsigned char> out(length);
        if (EVP_PKEY_decrypt(ctx, out.data(), &length,
                             reinterpret_cast<const unsigned char*>(block.data()),
                             block.size()) == 1) {
            clear.assign(reinterpret_cast<char*>(out.data()), length);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return clear;
}

// The proof's clear text from section "plugbase" under `bundleDir`, or empty.
std::string proofText(const std::string& bundleDir, const std::string& keyFile) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Aldrix::CAldrix::instance()->m_bundleDir = bundleDir;
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>(
        Aldrix::ALDRIXInterface_package_ISettingStrorage);
    auto* base64 = zqtest::createThrough<Aldrix::encoding::IBase64Encoding>(
        Aldrix::encoding::ALDRIXInterface_package_IBase64Encoding);
    std::string clear;
    if (user != nullptr && store != nullptr && base64 != nullptr &&
        store->openStrorage("plugbase") == 0) {
        const std::string text = store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
            PluginQuorvex::kUninstProofKey, std::string());
        std::vector<unsigned char> block(text.size() + 1);
        size_t size = block.size();
        if (!text.empty() &&
            base64->base64Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                 block.data(), &size) == 0) {
            clear = decrypt(keyFile, std::string(reinterpret_cast<char*>(block.data()), size));
        }
    }
    if (store != nullptr) {
        store->release();
    }
    if (base64 != nullptr) {
        base64->release();
    }
    return clear;
}

std::string argumentAfter(int argc, char** argv, const std::string& prefix) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, prefix.size(), prefix) == 0) {
            return a.substr(prefix.size());
        }
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = ownPath();
    if (self.empty()) {
        return 2;
    }
    if (argc == 4 && std::string(argv[1]) == "--hold") {
        return hold(self, argv[2], argv[3]);
    }
    if (argc >= 3 && std::string(argv[1]) == "--check") {
        return checkUninstall(self, argc, argv);
    }
    std::string args;
    for (int i = 1; i < argc; ++i) {
        args += std::string(argv[i]) + "\n";
    }
    if (!writeWhole(self + ".args", args)) {
        return 4;
    }
    const std::map<std::string, std::string> conf = readConf(self + ".conf");
    if (conf.count("bundle") == 0 || conf.count("key") == 0) {
        return 0;
    }
    const std::string clear = proofText(conf.at("bundle"), conf.at("key"));
    const std::string expected =
        argumentAfter(argc, argv, "-g:") + "_" + argumentAfter(argc, argv, "-task:") + "_";
    const bool match = !clear.empty() && clear.compare(0, expected.size(), expected) == 0 &&
                       clear.size() > expected.size();
    writeWhole(self + ".proof", clear + "\n" + (match ? "match" : "mismatch") + "\n");
    return 0;
}
