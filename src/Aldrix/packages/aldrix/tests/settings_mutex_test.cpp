// The named lock: its key rule, its semaphore's mode and value, and waiting on a lock that
// another process holds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "SettingsTestUtil.h"

namespace Aldrix {
namespace {

using test::SettingsSandbox;

int semValue(const std::string& name) {
    int id = semget(namedMutexKey(name.c_str()), 1, 0);
    return id < 0 ? -100 : semctl(id, 0, GETVAL);
}

TEST(NamedMutexKey, IsTheFnv1aHashWithSignedBytes) {
    EXPECT_EQ(static_cast<uint32_t>(namedMutexKey("")), 0x811C9DC5u);
    EXPECT_EQ(static_cast<uint32_t>(namedMutexKey(nullptr)), 0x811C9DC5u);
    // 0xE4 is folded in as 0xFFFFFFE4, not as 0x000000E4.
    const uint32_t signedFold = (0x811C9DC5u ^ 0xFFFFFFE4u) * 0x01000193u;
    EXPECT_EQ(static_cast<uint32_t>(namedMutexKey("\xe4")), signedFold);
    EXPECT_EQ(static_cast<uint32_t>(namedMutexKey("a")), (0x811C9DC5u ^ 'a') * 0x01000193u);
    EXPECT_EQ(NameMutex<1>::prefixed("PlugShow"), "ZQ-PlugShow");
}

TEST(NamedMutexKey, AHashOfZeroIsNotThePrivateKey) {
    // "aaRlGPN" hashes to 0, which as a key would be IPC_PRIVATE: a new set on every use.
    EXPECT_EQ(namedMutexKey("aaRlGPN"), kNamedMutexZeroHashKey);
    EXPECT_NE(kNamedMutexZeroHashKey, IPC_PRIVATE);

    SettingsSandbox sandbox;
    sandbox.lockName("aaRlGPN");
    NamedMutex<1> a("aaRlGPN", nullptr);
    NamedMutex<1> b("aaRlGPN", nullptr);
    ASSERT_TRUE(a.try_lock());
    EXPECT_FALSE(b.try_lock());
    a.unlock();
    EXPECT_TRUE(b.try_lock());
    b.unlock();
}

TEST(NamedMutex, TakesGivesBackAndIsOpenToItsOwnerOnly) {
    SettingsSandbox sandbox;
    const std::string name = "ZQ-" + sandbox.section("mutex");
    ErrorCode error = 1;
    NamedMutex<1> a(name.c_str(), &error);
    EXPECT_EQ(error, ALDRIX_OK);
    NameMutex<1> b(name.substr(3).c_str(), &error);
    EXPECT_EQ(error, ALDRIX_OK);
    EXPECT_EQ(semValue(name), 1);

    int id = semget(namedMutexKey(name.c_str()), 1, 0);
    semid_ds ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);

    ASSERT_TRUE(a.try_lock());
    EXPECT_EQ(semValue(name), 0);
    EXPECT_FALSE(b.try_lock());
    // An object that does not hold the semaphore gives nothing back.
    b.unlock();
    EXPECT_EQ(semValue(name), 0);
    a.unlock();
    a.unlock();
    EXPECT_EQ(semValue(name), 1);

    // Destruction gives back what the object holds.
    {
        NamedMutex<1> c(name.c_str(), nullptr);
        c.lock();
        EXPECT_EQ(semValue(name), 0);
    }
    EXPECT_EQ(semValue(name), 1);
}

TEST(NamedMutex, AnUnusableLockNeitherWaitsNorTakes) {
    SettingsSandbox sandbox;
    const std::string name = "ZQ-" + sandbox.section("unusable");
    // A set of one semaphore exists under the key; asking for more cannot attach to it.
    NamedMutex<1> one(name.c_str(), nullptr);
    ErrorCode error = 0;
    NamedMutex<2> two(name.c_str(), &error);
    EXPECT_NE(error, ALDRIX_OK);
    const auto start = std::chrono::steady_clock::now();
    two.lock();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(two.try_lock());
    two.unlock();
    EXPECT_EQ(semValue(name), 1);
}

TEST(NamedMutex, GivesUpAfterAboutASecondOnALockHeldElsewhere) {
    SettingsSandbox sandbox;
    const std::string section = sandbox.section("held");
    const std::string name = NameMutex<1>::prefixed(section.c_str());
    test::Child holder({test::writerProgram(), "hold", section, "3000"});
    ASSERT_TRUE(holder.started()) << test::writerProgram();
    std::string line;
    ASSERT_TRUE(holder.readLine(line, std::chrono::seconds(20)));
    ASSERT_EQ(line, "held");

    NameMutex<1> mine(section.c_str(), nullptr);
    EXPECT_FALSE(mine.try_lock());
    const auto start = std::chrono::steady_clock::now();
    mine.lock();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(mine.try_lock());
    // The give-up left the semaphore as the holder has it.
    mine.unlock();
    EXPECT_EQ(semValue(name), 0);

    // The holder exits without unlocking; the kernel gives the semaphore back.
    EXPECT_EQ(holder.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(semValue(name), 1);
    EXPECT_TRUE(mine.try_lock());
}

// Makes the semaphore set of `name` as user `uid` in a child process, with `value` set by
// SETVAL when it is not negative; the set's id, or -1.
int makeSetAs(uid_t uid, const std::string& name, int value) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(2);
        }
        const int id = semget(namedMutexKey(name.c_str()), 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0) {
            ::_exit(3);
        }
        if (value >= 0 && semctl(id, 0, SETVAL, value) != 0) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return semget(namedMutexKey(name.c_str()), 1, 0);
}

// Any local user can make the set of a public name first (its key is a hash of the name) and
// keep it at 0, as if someone held the lock. Root removes such a set and makes its own; any
// other user refuses it, and writes nothing unlocked.
TEST(NamedMutex, ASetOfAnotherUserIsMadeAnewByRootAndRefusedByOthers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a set as another user needs root";
    }
    SettingsSandbox sandbox;
    const std::string section = sandbox.section("squatted");
    const std::string name = NameMutex<1>::prefixed(section.c_str());
    ASSERT_GE(makeSetAs(65534, name, 0), 0);

    // Another user (not root) meets it: refused at once, nothing taken.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65533, 65533, 65533) != 0 || ::setresuid(65533, 65533, 65533) != 0) {
            ::_exit(2);
        }
        ErrorCode error = 0;
        NameMutex<1> other(section.c_str(), &error);
        const auto start = std::chrono::steady_clock::now();
        other.lock();
        const bool quick =
            std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);
        ::_exit(error == static_cast<ErrorCode>(EACCES) && other.foreign() && !other.usable() &&
                        !other.try_lock() && quick
                    ? 0
                    : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(semValue(name), 0);

    // Root replaces it with a set of its own, at 1, and the store writes under it.
    ErrorCode error = 1;
    NameMutex<1> lock(section.c_str(), &error);
    EXPECT_EQ(error, ALDRIX_OK);
    EXPECT_FALSE(lock.foreign());
    ASSERT_TRUE(lock.usable());
    semid_ds ds;
    ASSERT_EQ(semctl(semget(namedMutexKey(name.c_str()), 1, 0), 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.uid, 0u);
    EXPECT_EQ(ds.sem_perm.cuid, 0u);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();

    test::Store store;
    store->openStrorage(section.c_str());
    EXPECT_EQ(store.putInt32("k", 1), ALDRIX_OK);
    EXPECT_TRUE(std::filesystem::exists(sandbox.fileOf(section)));
}

TEST(NamedMutex, ASetWhoseCreatorDiedBeforeSettingItIsMadeAnew) {
    SettingsSandbox sandbox;
    const std::string name = "ZQ-" + sandbox.section("abandoned");
    // Created and never given its value: the semaphore stays at 0.
    ASSERT_GE(semget(namedMutexKey(name.c_str()), 1, IPC_CREAT | IPC_EXCL | 0600), 0);

    ErrorCode error = 1;
    NamedMutex<1> lock(name.c_str(), &error);
    EXPECT_EQ(error, ALDRIX_OK);
    ASSERT_TRUE(lock.try_lock());
    NamedMutex<1> other(name.c_str(), &error);
    EXPECT_EQ(error, ALDRIX_OK);
    EXPECT_FALSE(other.try_lock());
    lock.unlock();
    EXPECT_TRUE(other.try_lock());
    other.unlock();
    EXPECT_EQ(semValue(name), 1);
}

}  // namespace
}  // namespace Aldrix
