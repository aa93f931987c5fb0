// The gateway's binary contract, checked against its interface header alone: the slot of
// every operation, in the order other deliverables call them.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "IGateway.h"

namespace {

// The vtable slot a pointer to a virtual member function names (Itanium C++ ABI: the first
// word holds 1 + the slot's byte offset in the vtable).
template <class M>
long slotOf(M member) {
    static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t), "Itanium member function pointer");
    ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof(words));
    if ((words[0] & 1) == 0) {
        return -1;  // not virtual
    }
    return static_cast<long>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

TEST(GatewayAbi, IGatewayV3HasItsNineteenSlotsInOrder) {
    using G = gateway::IGatewayV3;
    const long slots[] = {
        slotOf(&G::addRef),
        slotOf(&G::release),
        slotOf(&G::queryInterface),
        slotOf(&G::subscribeInstructCallback),
        slotOf(&G::removeInstructCallback),
        slotOf(&G::init),
        slotOf(&G::uninit),
        slotOf(&G::start),
        slotOf(&G::stop),
        slotOf(&G::reportData),
        slotOf(&G::simpleDownloadToFileA),
        slotOf(&G::simpleUploadFileA),
        slotOf(&G::indicate),
        slotOf(&G::finishTask),
        slotOf(&G::uploadFile),
        slotOf(&G::simpleDownloadToFileV2),
        slotOf(&G::uploadFileV2),
        slotOf(&G::reportDataV2),
        slotOf(&G::getNetworkConfigInfos),
    };
    ASSERT_EQ(sizeof(slots) / sizeof(slots[0]), 19u);
    for (long i = 0; i < 19; ++i) {
        EXPECT_EQ(slots[i], i) << "operation " << i + 1;
    }
    // One pointer serves every level: each interface is the primary base of the next.
    G* g = reinterpret_cast<G*>(0x1000);
    EXPECT_EQ(static_cast<void*>(static_cast<gateway::IGatewayV2*>(g)), static_cast<void*>(g));
    EXPECT_EQ(static_cast<void*>(static_cast<gateway::IGateway*>(g)), static_cast<void*>(g));
    EXPECT_EQ(static_cast<void*>(static_cast<Aldrix::IAldrixUnknown*>(g)), static_cast<void*>(g));
    EXPECT_EQ(sizeof(G), sizeof(void*));
}

TEST(GatewayAbi, InstructionSinkAndSecurityGatewaySlots) {
    using I = gateway::IInstruction;
    EXPECT_EQ(slotOf(&I::getType), 3);
    EXPECT_EQ(slotOf(&I::getContent), 4);
    EXPECT_EQ(slotOf(&gateway::IInstructionCallbackSink::indicate), 3);
    using S = gateway::ISecurityGateway;
    const long slots[] = {slotOf(&S::init), slotOf(&S::uninit), slotOf(&S::start), slotOf(&S::stop),
                          slotOf(&S::postJsonData)};
    for (long i = 0; i < 5; ++i) {
        EXPECT_EQ(slots[i], i + 3);
    }
    EXPECT_STREQ(gateway::ALDRIXInterface_package_ISecurityGateway, "\"gateway\".ISecurityGateway");
}

}  // namespace
