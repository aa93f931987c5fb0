// The module service of the "quorvex" package: installed modules, update channels and the
// module actions. Module and channel records are data bundles; states and versions live in the
// settings section "agent.module.attr".
#pragma once

#include "AldrixUnknown.h"
#include "IDataBundle.h"

namespace Quorvex {
namespace module {

// One module record ("name", "desp", "depends", "state", "version") or one channel record
// ("channel_name", "channel_version", "channel_force_upd_flag"). The nine bundle operations
// act on an inner "aldrix.IDataBundle"; without one they answer 0xE0010000.
class IModuleData : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
protected:
    ~IModuleData() = default;
};
ALDRIX_INTERFACE_IDS(IModuleData, "IModuleData", "module.IModuleData", "quorvex.module.IModuleData")

// An ordered list of records; every operation is safe from several threads.
class IModuleDataArray : public Aldrix::IAldrixUnknown {
public:
    // Number of records.
    virtual unsigned long size() = 0;
    // *out = record `index`, borrowed (no reference added). 0xE0010004 for a null out or an
    // index not below size().
    virtual Aldrix::ErrorCode get(unsigned long index, IModuleData** out) = 0;
    // Appends `record` with one reference of the list's own; null is ignored.
    virtual void push(IModuleData* record) = 0;
    // Removes and releases every record.
    virtual void clear() = 0;

protected:
    ~IModuleDataArray() = default;
};
ALDRIX_INTERFACE_IDS(IModuleDataArray, "IModuleDataArray", "module.IModuleDataArray",
                     "quorvex.module.IModuleDataArray")

class IModule : public Aldrix::IAldrixUnknown {
public:
    // *out = this object's module list, built once from the configuration and the stored
    // states and versions, borrowed for as long as the caller holds this object. 0xE0010004
    // without the list or the settings store; the host's init code or the store's code.
    virtual Aldrix::ErrorCode getModulesInfo(IModuleDataArray** out) = 0;
    // Stores "state" and/or "version" of the record named by "name" ("mod.<n>.state",
    // "mod.<n>.version"). 0xE0010004 for a null record, no or an empty name, or neither
    // state nor version; 0xE0010000 when the values did not reach the section's file; the
    // store's code otherwise.
    virtual Aldrix::ErrorCode setModuleInfo(IModuleData* record) = 0;
    // As getModulesInfo, for the channels; a channel without a stored version has "0.0.0.0".
    virtual Aldrix::ErrorCode getChannelsInfo(IModuleDataArray** out) = 0;
    // Stores "channel_version" under "channel_<name>_version". 0xE0010004 for a null record
    // or a missing or empty name or version; the store's code otherwise.
    virtual Aldrix::ErrorCode setChannelInfo(IModuleData* record) = 0;
    // Runs every action of group `act` ("post_install", "post_update", "post_uninstall") of
    // `module`, in order. 0 when all succeeded or there is none; 0xE0010000 when any failed;
    // 0xE0010004 for a null or empty name.
    virtual Aldrix::ErrorCode excuteModuleAct(const char* module, const char* act) = 0;

protected:
    ~IModule() = default;
};
ALDRIX_INTERFACE_IDS(IModule, "IModule", "module.IModule", "quorvex.module.IModule")

}  // namespace module
}  // namespace Quorvex
