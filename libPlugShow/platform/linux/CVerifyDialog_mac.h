// The prompt of the exit and uninstall protection: a confirmation, or a password prompt that
// asks again after a wrong password until the user confirms a right one or cancels.
//
// What the user sees comes from a prompt provider: the Qt one (a modal dialog that stays on
// top, centred on the screen), or another one that a caller injects (the tests' scripted
// user). In a process without an application (the uninstaller asking checkCanUninstall) the
// Qt provider makes one for the prompt's life, and refuses when no display can be opened.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace PlugShow {

// One prompt's request: the bold line, the text under it, and the password check (null for a
// plain confirmation), which gets the typed text in UTF-8.
struct VerifyDialogParams {
    const char* messageText;
    const char* informativeText;
    bool (*passwordCheck)(const char* password);
};

// One prompt on the screen (or in a script).
class IVerifyPrompt {
public:
    virtual ~IVerifyPrompt() = default;
    // Shows the prompt and waits for the answer: true for "确认". With a password field,
    // `typed` receives its text and the field is emptied.
    virtual bool ask(std::string& typed) = 0;
    // Shows "密码错误，请重新输入" and waits until it is closed.
    virtual void showWrongPassword() = 0;
};

class IVerifyPromptProvider {
public:
    virtual ~IVerifyPromptProvider() = default;
    // Runs `work` where prompts can be shown (the user interface's thread; an application of
    // its own when the process has none); false, without running it, when that is impossible.
    virtual bool run(const std::function<void()>& work) = 0;
    // The prompt of `request`, inside run's work; null when it cannot be made.
    virtual std::unique_ptr<IVerifyPrompt> open(const VerifyDialogParams& request) = 0;
};

// The Qt prompts (one per process).
IVerifyPromptProvider& qtVerifyPrompts();

class CVerifyDialog_mac {
public:
    // `prompts` null: the Qt prompts. Not owned.
    explicit CVerifyDialog_mac(IVerifyPromptProvider* prompts = nullptr);

    // False only for a null request; otherwise asks, records the answer and returns true.
    // A prompt that cannot be shown records a refusal. The typed text is wiped after each
    // check.
    bool exec(const VerifyDialogParams* request);
    // True when the user confirmed and, with a password check, the password was accepted.
    bool getVeriryResult() const { return m_result; }

private:
    IVerifyPromptProvider* m_prompts;
    bool m_result = false;
};

}  // namespace PlugShow
