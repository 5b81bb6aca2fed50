// AcquireEngine: counted references to the engine singleton, before, during and after its life.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine_access.h"
#include "tests/engine/engine_fixture.h"

namespace {

// An engine whose destruction the test sees.
class WatchedEngine : public CVerimondServerEngine {
public:
    // Keeps a reference to the test's counter, so that counter must outlive every engine built
    // with it. The fixture member does.
    explicit WatchedEngine(std::atomic<int>& destroyed) : destroyed(destroyed) {}

protected:
    // The destructor is protected, so the engine goes only through its last counted release. Each
    // such destruction adds one to the counter.
    ~WatchedEngine() override { ++destroyed; }

private:
    std::atomic<int>& destroyed;
};

class EngineAccessTest : public ::testing::Test {
protected:
    // Clears the singleton in the destructor body, which runs before the members go. An engine the
    // test left installed is then released while destroyed and folder still exist.
    ~EngineAccessTest() override { Install(nullptr); }

    // Installs the engine as the singleton, or clears it, as starting and stopping do.
    static void Install(CVerimondServerEngine* engine)
    {
        // Declared outside the locked block, so the old engine's reference is dropped, and any
        // destructor runs, only after engineSingletonLock is released.
        qlfRefPtr<CVerimondServerEngine> previous;
        {
            qlfCriticalSectionLock lock(engineSingletonLock);
            previous = std::move(engineSingleton);
            // share adds a reference to an object the caller still holds. With a local owner,
            // installing and then acquiring gives a count of 3: the local owner, the singleton and
            // the holder.
            engineSingleton = qlfRefPtr<CVerimondServerEngine>::share(engine);
        }
    }

    EngineTestFolder folder;
    std::atomic<int> destroyed = 0;
};

TEST_F(EngineAccessTest, NoEngineGivesFalseAndEmptiesHolder)
{
    qlfRefPtr<CVerimondServerEngine> old(new WatchedEngine(destroyed));
    qlfRefPtr<CVerimondServerEngine> holder = old;
    // The holder is now the engine's only owner.
    old.reset();

    EXPECT_FALSE(AcquireEngine(holder));
    EXPECT_FALSE(holder);
    EXPECT_EQ(destroyed, 1) << "the reference the holder had is released";
}

TEST_F(EngineAccessTest, AcquireCountsReferenceToSingleton)
{
    qlfRefPtr<CVerimondServerEngine> engine(new WatchedEngine(destroyed));
    Install(engine.get());
    qlfRefPtr<CVerimondServerEngine> holder;

    ASSERT_TRUE(AcquireEngine(holder));
    EXPECT_EQ(holder.get(), engine.get());
    EXPECT_EQ(ReferencesOf(engine.get()), 3u);
    ASSERT_TRUE(AcquireEngine(holder)) << "acquiring again replaces the reference";
    // Still 3, because storing the new reference releases the one the holder already had.
    EXPECT_EQ(ReferencesOf(engine.get()), 3u);
}

TEST_F(EngineAccessTest, AfterStopReferenceTakenBeforeStaysUsableUntilReleased)
{
    // The temporary is released at the end of the statement, which leaves the singleton as the
    // only owner.
    Install(qlfRefPtr<CVerimondServerEngine>(new WatchedEngine(destroyed)).get());
    qlfRefPtr<CVerimondServerEngine> before;
    ASSERT_TRUE(AcquireEngine(before));

    Install(nullptr);
    qlfRefPtr<CVerimondServerEngine> after;
    EXPECT_FALSE(AcquireEngine(after));
    EXPECT_EQ(destroyed, 0);
    // Starts at a value other than 0, so the check shows that the call wrote the new engine's
    // version of 0.
    uint32_t version = 0xFFu;
    before->WriteImvListVersion(&version);
    EXPECT_EQ(version, 0u);

    before.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineAccessTest, AcquiringWhileEnginesComeAndGoIsSafe)
{
    std::atomic<bool> stop = false;
    std::vector<std::thread> users;
    for (int i = 0; i < 8; ++i) {
        users.emplace_back([&] {
            while (!stop.load()) {
                qlfRefPtr<CVerimondServerEngine> engine;
                if (AcquireEngine(engine))
                    engine->WriteImvListVersion(nullptr);
            }
        });
    }
    for (int round = 0; round < 200; ++round)
        Install(round % 2 == 0 ? qlfRefPtr<CVerimondServerEngine>(new WatchedEngine(destroyed)).get() : nullptr);
    Install(nullptr);
    stop = true;
    for (std::thread& user : users)
        user.join();

    // The even rounds out of 200 install a new engine, 100 in all. Each one is destroyed once it
    // has been replaced and every user has let it go.
    EXPECT_EQ(destroyed, 100);
}

}  // namespace
