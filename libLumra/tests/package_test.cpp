// The package "lumra": its export, the names it lists and the service objects it hands out.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "services/CLumraUIImplEx.h"
#include "services/CLumraWarnDialogImpl.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using namespace lumratest;
using Aldrix::ErrorCode;

TEST(LumraPackage, ExportRefusesBadArgumentsAndOtherNames) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Aldrix::IAldrixPackage* out = nullptr;
    EXPECT_EQ(createPackage("Lumra", &out, user, nullptr), 0xE0010012u);
    EXPECT_EQ(createPackage("lumra2", &out, user, nullptr), 0xE0010012u);
    EXPECT_EQ(createPackage("", &out, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage(nullptr, &out, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("lumra", nullptr, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("lumra", &out, nullptr, nullptr), 0xE0010004u);
    EXPECT_EQ(out, nullptr);
    // Every call hands out the one package.
    ASSERT_EQ(createPackage("lumra", &out, user, "x"), 0u);
    EXPECT_EQ(out, env().package);
    EXPECT_EQ(out->addRef(), 20000u);
    EXPECT_EQ(out->release(), 20000u);
}

TEST(LumraPackage, ListsExactlyItsFourNamesAtVersionOne) {
    Aldrix::IAldrixPackage* package = env().package;
    size_t count = 0;
    ASSERT_EQ(package->getSupporrtedInterfaces(nullptr, &count), 0xE0010005u);
    ASSERT_EQ(count, 4u);
    std::vector<Aldrix::_INTERFACE_NAME> records(count);
    ASSERT_EQ(package->getSupporrtedInterfaces(records.data(), &count), 0u);
    std::set<std::string> names;
    for (const auto& r : records) {
        names.insert(r.name);
        EXPECT_EQ(r.version, 1u) << r.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"ILumraSysGrantDialog", "ILumraUIEx", "ILumraUIExcutor",
                                            "ILumraWarnDialog"}));
    EXPECT_FALSE(package->isSupporttedInterface("ILumraUI"));
    char name[16] = {};
    size_t length = sizeof(name);
    ASSERT_EQ(package->getPackageName(name, &length), 0u);
    EXPECT_STREQ(name, "lumra");
}

TEST(LumraPackage, CreatesItsServicesAndRefusesTheRest) {
    Aldrix::IAldrixPackage* package = env().package;
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraWarnDialog", &first), 0u);
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraWarnDialog", &second), 0u);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first,
              static_cast<lumra::ILumraWarnDialog*>(lumra::CLumraWarnDialogImpl::instance()));

    void* p = nullptr;
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraUIExcutor", &p), 0u);
    EXPECT_EQ(p, static_cast<lumra::ILumraUIExcutor*>(executor()));
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraUIEx", &p), 0u);
    EXPECT_EQ(p, static_cast<lumra::ILumraUIEx*>(lumra::CLumraUIImplEx::instance()));

    for (const char* refused : {"ILumraUI", "lumra.ILumraWarnDialog", "ilumrauiex", ""}) {
        void* none = nullptr;
        EXPECT_EQ(package->createAldrixInterface(user, refused, &none), 0xE0010002u) << refused;
        EXPECT_EQ(none, nullptr);
    }
    // The permission dialog's object: a new one per creation.
    void* grant = nullptr;
    void* another = nullptr;
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraSysGrantDialog", &grant), 0u);
    ASSERT_EQ(package->createAldrixInterface(user, "ILumraSysGrantDialog", &another), 0u);
    EXPECT_NE(grant, another);
    for (void* made : {grant, another}) {
        static_cast<Aldrix::IAldrixUnknown*>(static_cast<lumra::ILumraSysGrantDialog*>(made))
            ->release();
    }
    EXPECT_EQ(package->createAldrixInterface(nullptr, "ILumraUIEx", &p), 0xE0010004u);
    EXPECT_EQ(package->createAldrixInterface(user, nullptr, &p), 0xE0010004u);
    EXPECT_EQ(package->createAldrixInterface(user, "ILumraUIEx", nullptr), 0xE0010004u);
}

// Which names each service object answers, and through which of its interfaces.
TEST(LumraPackage, ServiceObjectsAnswerTheirNames) {
    struct Case {
        Aldrix::IAldrixUnknown* object;
        const char* name;
        void* expected;  // null: refused
    };
    auto* ex = lumra::CLumraUIExcutorImpl::instance();
    auto* ui = lumra::CLumraUIImplEx::instance();
    auto* dialog = lumra::CLumraWarnDialogImpl::instance();
    void* exMain = static_cast<lumra::ILumraUIExcutor*>(ex);
    void* exUnknown =
        static_cast<Aldrix::IAldrixUnknown*>(static_cast<lumra::ILumraUIExcutor*>(ex));
    void* uiMain = static_cast<lumra::ILumraUIEx*>(ui);
    void* uiUnknown = static_cast<Aldrix::IAldrixUnknown*>(static_cast<lumra::ILumraUIEx*>(ui));
    void* dialogMain = static_cast<lumra::ILumraWarnDialog*>(dialog);
    Aldrix::IAldrixUnknown* exObject = static_cast<lumra::ILumraUIExcutor*>(ex);
    Aldrix::IAldrixUnknown* uiObject = static_cast<lumra::ILumraUIEx*>(ui);
    Aldrix::IAldrixUnknown* dialogObject = static_cast<lumra::ILumraWarnDialog*>(dialog);
    const Case cases[] = {
        {exObject, "ILumraUIExcutor", exMain},
        {exObject, "lumra.ILumraUIExcutor", exMain},
        {exObject, "IDataBundle", exMain},
        {exObject, "aldrix.IDataBundle", exMain},
        {exObject, "IAldrixUnknown", exUnknown},
        {exObject, "aldrix.IAldrixUnknown", exUnknown},
        {exObject, "ILumraUIEx", nullptr},
        {uiObject, "ILumraUIEx", uiMain},
        {uiObject, "lumra.ILumraUIEx", uiMain},
        {uiObject, "aldrix.IAldrixUnknown", uiUnknown},
        {uiObject, "IDataBundle", nullptr},
        {dialogObject, "ILumraWarnDialog", dialogMain},
        {dialogObject, "lumra.ILumraWarnDialog", dialogMain},
        {dialogObject, "IAldrixUnknown", dialogMain},
        {dialogObject, "aldrix.IAldrixUnknown", dialogMain},
        {dialogObject, "ILumraUI", nullptr},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        const ErrorCode rc = c.object->queryInterface(c.name, &out);
        EXPECT_EQ(rc, c.expected != nullptr ? 0u : 0xE0010002u) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    for (Aldrix::IAldrixUnknown* o : {exObject, uiObject, dialogObject}) {
        EXPECT_EQ(o->addRef(), 20000u);
        EXPECT_EQ(o->release(), 20000u);
    }
    // The operation before showWarnDialog answers 0 and shows nothing.
    EXPECT_EQ(dialog->reserved(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownDialogsOf("lumra::CWarnDialog").empty());
}

}  // namespace
