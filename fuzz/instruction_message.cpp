// Instructions as a worker reads them from the master (and the master from the gateway): the
// message split at its first "|", its content parsed and each strategy section or task
// converted into an instruction data object, whose every value is read back. Whatever the
// bytes, the conversion refuses them or hands out objects with the type they were made for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "instruction/CInstructionMgr.h"
#include "support/FuzzFramework.h"

namespace {

using Quorvex::instruction::IInstructionData;

Aldrix::ErrorCode readEverything(std::string& type, IInstructionData* data) {
    unsigned long length = 0;
    if (data->getType(nullptr, &length) != Aldrix::ERR_BUFFER_TOO_SMALL || length == 0) {
        std::abort();
    }
    std::string told(length, '\0');
    if (data->getType(told.data(), &length) != 0 || told.substr(0, length - 1) != type) {
        std::abort();
    }
    Aldrix::IBundleKeyList* keys = nullptr;
    if (data->getBundleKeyList(&keys) != 0 || keys == nullptr) {
        std::abort();
    }
    for (size_t i = 0; i < keys->getCount(); ++i) {
        Aldrix::_DATA_BUNDLE_KEY_STRING key{};
        Aldrix::VALUETYPE vt = static_cast<Aldrix::VALUETYPE>(-1);
        if (keys->getKeyStringByIndex(i, key) != 0 || data->getBundleValueType(key, vt) != 0) {
            continue;
        }
        size_t size = 0;
        data->getBundleValue(key, vt, nullptr, &size);
        std::string bytes(size, '\0');
        if (size > 0 && data->getBundleValue(
                            key, vt, reinterpret_cast<unsigned char*>(bytes.data()), &size) != 0) {
            std::abort();
        }
    }
    keys->release();
    return 0;
}

Quorvex::CInstructionMgr* worker() {
    static Quorvex::CInstructionMgr* s_worker = [] {
        auto* mgr = new Quorvex::CInstructionMgr;
        Quorvex::CInstructionMgr::Host host;
        host.role = Aldrix::ProcessRole_Worker;
        host.user = zqfuzz::frameworkUser();
        host.distribute = &readEverything;
        mgr->setHost(host);
        return mgr;
    }();
    return s_worker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string type;
    std::string content;
    if (!Quorvex::splitInstructionMessage(data, size, type, content)) {
        return 0;
    }
    worker()->distributeInstructionInThisProcess(type.c_str(), content.c_str());
    return 0;
}
