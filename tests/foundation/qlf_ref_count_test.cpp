/*
 * Tests the intrusive reference count and the qlfRefPtr holder, using CountedObject, which
 * increments a caller's counter when it is deleted. A new object starts with one reference, AddRef
 * and Release return the new count, and the last Release deletes the object exactly once. The
 * holder tests track the count through copy, share, move, assignment, self-assignment, reset and
 * detach.
 */
#include "foundation/qlf_ref_ptr.h"
#include "tests/foundation/counted_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(qlfRefCount, NewObjectHasOneReferenceAndLastReleaseDeletesIt)
{
    int deletions = 0;
    auto* object = new CountedObject(deletions);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST(qlfRefCount, CountsFromManyThreadsDeleteExactlyOnce)
{
    int deletions = 0;
    auto* object = new CountedObject(deletions);
    std::vector<std::thread> threads;
    // Each thread is given its own reference before it starts and releases it at its end, so the
    // count cannot reach zero while any thread runs. The test's first reference is released last,
    // after all joins.
    for (int t = 0; t < 4; ++t) {
        object->AddRef();
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->AddRef();
                object->Release();
            }
            object->Release();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST(qlfRefPtr, HolderReleasesItsReferenceOnce)
{
    int deletions = 0;
    auto* object = new CountedObject(deletions);
    {
        // The constructor adopts the new object's first reference, while share adds one. So owner,
        // copy and shared make three, not four.
        qlfRefPtr<CountedObject> owner(object);
        qlfRefPtr<CountedObject> copy = owner;
        qlfRefPtr<CountedObject> shared = qlfRefPtr<CountedObject>::share(object);
        EXPECT_EQ(referencesOf(object), 3u);
        // A move hands the reference over without changing the count and leaves the source empty.
        qlfRefPtr<CountedObject> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(referencesOf(object), 3u);
        // Assigning owner to shared, which already points at the same object, and then shared to
        // itself, keeps the count at three.
        shared = owner;
        shared = shared;
        EXPECT_EQ(referencesOf(object), 3u);
        // reset drops one reference, and the two holders left release the last ones at scope end,
        // deleting the object once.
        moved.reset();
        EXPECT_EQ(referencesOf(object), 2u);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(qlfRefPtr, DetachHandsTheReferenceToTheCaller)
{
    int deletions = 0;
    CountedObject* object = nullptr;
    {
        qlfRefPtr<CountedObject> owner(new CountedObject(deletions));
        // detach hands the reference over without releasing it, so the holder's destructor has
        // nothing left to release.
        object = owner.detach();
        EXPECT_EQ(owner.get(), nullptr);
    }
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deletions, 1);
}

}  // namespace
