// The module service: module and channel lists over the host's configuration and the settings
// section "agent.module.attr", the setters of states and versions, and the module actions.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "AldrixObject.h"
#include "IModule.h"
#include "ISettingStrorage.h"

namespace Quorvex {
namespace module {

inline constexpr char kModuleSection[] = "agent.module.attr";

class CModuleDataImpl : public Aldrix::CObjectBaseImpl<CModuleDataImpl, IModuleData> {
public:
    CModuleDataImpl();
    ~CModuleDataImpl() override;

    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(const char* key) override;
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override;

    // A new record with one reference for the caller; null when it cannot be made.
    static IModuleData* create();

private:
    Aldrix::IDataBundle* m_inner = nullptr;
};

class CModuleDataArrayImpl
    : public Aldrix::CObjectBaseImpl<CModuleDataArrayImpl, IModuleDataArray> {
public:
    ~CModuleDataArrayImpl() override;

    unsigned long size() override;
    Aldrix::ErrorCode get(unsigned long index, IModuleData** out) override;
    void push(IModuleData* record) override;
    void clear() override;

    static IModuleDataArray* create();

private:
    std::mutex m_lock;
    std::vector<IModuleData*> m_records;
};

// One object may be used from several threads: besides the two list locks, every use of its
// settings store (open plus the reads or writes that follow) runs under one store lock, so two
// setters never rebind the shared store under each other.
class CModuleImpl : public Aldrix::CObjectBaseImpl<CModuleImpl, IModule> {
public:
    CModuleImpl();
    ~CModuleImpl() override;

    Aldrix::ErrorCode getModulesInfo(IModuleDataArray** out) override;
    Aldrix::ErrorCode setModuleInfo(IModuleData* record) override;
    Aldrix::ErrorCode getChannelsInfo(IModuleDataArray** out) override;
    Aldrix::ErrorCode setChannelInfo(IModuleData* record) override;
    Aldrix::ErrorCode excuteModuleAct(const char* module, const char* act) override;

private:
    Aldrix::ErrorCode initHost(const char* what);
    Aldrix::ErrorCode openSection(const char* failText);
    // Whether the state and version of `record` are in the section's file now (read anew):
    // 0, or 0xE0010000 when the file does not hold them.
    Aldrix::ErrorCode _checkRecorded(const std::string& name, IModuleData* record);
    // Hands out `list` as it is while it holds records; else reads the host's configuration,
    // opens the module section and lets `fill` make the records (under the store lock).
    // `missingText` is logged when the list or the store is missing.
    Aldrix::ErrorCode cachedList(IModuleDataArray* list, std::mutex& lock, const char* missingText,
                                 IModuleDataArray** out,
                                 const std::function<void(IModuleDataArray*)>& fill);

    std::mutex m_moduleLock;
    IModuleDataArray* m_modules = nullptr;
    std::mutex m_channelLock;
    IModuleDataArray* m_channels = nullptr;
    std::mutex m_storeLock;
    Aldrix::ISettingStrorage* m_store = nullptr;
};

}  // namespace module
}  // namespace Quorvex
