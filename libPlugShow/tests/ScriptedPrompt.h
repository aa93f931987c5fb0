// A scripted user at the exit and uninstall prompts: answers from a list, one per prompt
// shown, and a record of what was shown.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CVerifyDialog_mac.h"

namespace plugshowtest {

struct Answer {
    bool confirm;
    std::string typed;  // what is in the password field when the answer is given
};

struct ShownPrompt {
    std::string message;
    std::string informative;
    bool withPassword;
};

class ScriptedPrompts : public PlugShow::IVerifyPromptProvider {
public:
    explicit ScriptedPrompts(std::vector<Answer> answers)
        : m_answers(answers.begin(), answers.end()) {}

    bool run(const std::function<void()>& work) override {
        work();
        return true;
    }
    std::unique_ptr<PlugShow::IVerifyPrompt> open(const PlugShow::VerifyDialogParams& r) override {
        return std::make_unique<Prompt>(
            *this, ShownPrompt{r.messageText, r.informativeText, r.passwordCheck != nullptr});
    }

    std::vector<ShownPrompt> shown() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_shown;
    }
    int wrongPasswordNotices() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_wrong;
    }
    bool allAnswered() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_answers.empty();
    }

private:
    class Prompt : public PlugShow::IVerifyPrompt {
    public:
        Prompt(ScriptedPrompts& owner, ShownPrompt shown) : m_owner(owner), m_shown(shown) {}
        bool ask(std::string& typed) override {
            std::lock_guard<std::mutex> hold(m_owner.m_lock);
            m_owner.m_shown.push_back(m_shown);
            // A user who runs out of answers cancels.
            if (m_owner.m_answers.empty()) {
                return false;
            }
            const Answer a = m_owner.m_answers.front();
            m_owner.m_answers.pop_front();
            if (m_shown.withPassword) {
                typed = a.typed;
            }
            return a.confirm;
        }
        void showWrongPassword() override {
            std::lock_guard<std::mutex> hold(m_owner.m_lock);
            ++m_owner.m_wrong;
        }

    private:
        ScriptedPrompts& m_owner;
        ShownPrompt m_shown;
    };

    std::mutex m_lock;
    std::deque<Answer> m_answers;
    std::vector<ShownPrompt> m_shown;
    int m_wrong = 0;
};

}  // namespace plugshowtest
