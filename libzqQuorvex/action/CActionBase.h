// Module actions: work a module's configuration asks for after it was installed, updated or
// uninstalled. An action carries its attributes as texts and runs on the caller's thread.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "AldrixObject.h"

namespace Quorvex {
namespace action {

class CActionBase {
public:
    // The action's type name ("calldll", "runexe").
    virtual const char* getType() = 0;
    // Runs the action once; 0 when it succeeded.
    virtual Aldrix::ErrorCode execute() = 0;
    // Keeps the first value given for a name. 0xE0010004 for a null or empty name or value.
    virtual Aldrix::ErrorCode putAttr(const char* name, const char* value);
    // The stored value, or `defaultValue` (empty for null) when the name is absent.
    virtual std::string getAttr(const char* name, const char* defaultValue);
    virtual ~CActionBase() = default;

private:
    std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_attrs;
};

}  // namespace action
}  // namespace Quorvex
