#include "foundation/qlf_array.h"
#include "foundation/qlf_ref_ptr.h"
#include "foundation/qlf_ref_ptr_array.h"
#include "tests/foundation/counted_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace {

std::string TextOf(const qlfArray<char>& a)
{
    return std::string(a.getData(), a.getSize());
}

TEST(qlfArray, FirstAllocationIsExactThenCapacityDoubles)
{
    struct Step {
        uint32_t request;
        uint32_t capacity;
    };
    const Step kSteps[] = {{5, 5}, {6, 10}, {41, 80}, {80, 80}, {3, 80}};
    qlfArray<uint32_t> a;
    for (const Step& step : kSteps) {
        a.reserve(step.request);
        EXPECT_EQ(a.getCapacity(), step.capacity) << "reserve " << step.request;
        EXPECT_EQ(a.getSize(), 0u);
    }
}

TEST(qlfArray, PushBackGrowsOneTwoFour)
{
    qlfArray<uint32_t> a;
    const uint32_t kExpected[] = {1, 2, 4, 4, 8};
    for (uint32_t i = 0; i < 5; ++i) {
        // pushBack and its worker pushBackImp are one operation.
        if (i % 2 == 0)
            a.pushBack(100 + i);
        else
            a.pushBackImp(100 + i);
        EXPECT_EQ(a.getCapacity(), kExpected[i]);
    }
    ASSERT_EQ(a.getSize(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], 100 + i);
    a.popBack();
    EXPECT_EQ(a.getSize(), 4u);
}

TEST(qlfArray, ResizeFillAppendAndClearKeepTheBlock)
{
    qlfArray<unsigned char> bytes;
    bytes.resizeAndFill(4, 0xAB);
    bytes.resize(2);
    bytes.resizeAndFill(3, 0x01);
    ASSERT_EQ(bytes.getSize(), 3u);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0x01);
    const unsigned char* block = bytes.getData();
    bytes.clear();
    EXPECT_EQ(bytes.getCapacity(), 4u);
    EXPECT_EQ(bytes.getData(), block);

    qlfArray<char> text;
    text.append("abc", 3);
    text.append("de\0", 3);
    EXPECT_EQ(TextOf(text), std::string("abcde\0", 6));
}

TEST(qlfArray, AssignAndCopiesTakeTheirOwnBlock)
{
    qlfArray<char> a;
    a.append("hello", 5);
    const char* block = a.getData();
    a.assign("xy", 0);
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getData(), block);

    a.assign("hello", 5);
    qlfArray<char> copy(a);
    qlfArray<char> assigned;
    assigned = a;
    a.assign("zz", 2);
    EXPECT_EQ(TextOf(copy), "hello");
    EXPECT_EQ(TextOf(assigned), "hello");
    EXPECT_NE(copy.getData(), a.getData());

    qlfArray<char> moved(std::move(copy));
    EXPECT_EQ(TextOf(moved), "hello");
    EXPECT_EQ(copy.getData(), nullptr);
    assigned = std::move(moved);
    EXPECT_EQ(TextOf(assigned), "hello");
    EXPECT_EQ(moved.getCapacity(), 0u);
}

TEST(qlfArray, SelfAssignmentAndSelfAppendKeepTheElements)
{
    qlfArray<char> a;
    a.append("abcd", 4);
    a = a;
    EXPECT_EQ(TextOf(a), "abcd");
    a.assign(a.getData() + 1, 2);
    EXPECT_EQ(TextOf(a), "bc");
    a.append(a.getData(), a.getSize());
    EXPECT_EQ(TextOf(a), "bcbc");
    a.append(a.getData(), a.getSize());
    EXPECT_EQ(TextOf(a), "bcbcbcbc");
}

TEST(qlfArray, UnrepresentableSizesFailAsOutOfMemoryAndChangeNothing)
{
    qlfArray<char> a;
    a.append("x", 1);
    EXPECT_THROW(a.reserve(0x80000001u), std::bad_alloc);
    EXPECT_EQ(a.getCapacity(), 1u);
    EXPECT_EQ(TextOf(a), "x");

    qlfArray<uint64_t> wide;
    wide.resize(1);
    EXPECT_THROW(wide.append(wide.getData(), std::numeric_limits<uint32_t>::max()), std::bad_alloc);
    EXPECT_EQ(wide.getSize(), 1u);
}

class qlfRefPtrArrayTest : public ::testing::Test {
protected:
    CountedObject* make() { return new CountedObject(deletions); }
    int deletions = 0;
};

TEST_F(qlfRefPtrArrayTest, ShrinkReleasesOnlyTheCutNonNullElements)
{
    qlfRefPtrArray<CountedObject> table;
    table.resize(3);
    for (CountedObject* slot : table)
        EXPECT_EQ(slot, nullptr);
    qlfRefPtr<CountedObject> first(make());
    qlfRefPtr<CountedObject> third(make());
    table.setAt(0, first.get());
    table.setAt(2, third.get());
    EXPECT_EQ(referencesOf(third.get()), 2u);
    table.resize(1);
    EXPECT_EQ(table.getSize(), 1u);
    EXPECT_EQ(referencesOf(first.get()), 2u);
    EXPECT_EQ(referencesOf(third.get()), 1u);
}

TEST_F(qlfRefPtrArrayTest, ClearAssignAndFreeReleaseEachElementOnce)
{
    auto* kept = make();
    {
        qlfRefPtrArray<CountedObject> table;
        table.pushBack(make());
        table.pushBack(nullptr);
        table[0]->Release();
        table.pushBackImp(kept);
        EXPECT_EQ(referencesOf(kept), 2u);
        table.clear();
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(table.getCapacity(), 4u);
        EXPECT_EQ(referencesOf(kept), 1u);

        CountedObject* const source[] = {kept, nullptr, kept};
        table.assign(source, 3);
        EXPECT_EQ(referencesOf(kept), 3u);
        table.assign(source, 0);
        EXPECT_EQ(referencesOf(kept), 1u);
        table.assign(source, 1);
    }
    EXPECT_EQ(referencesOf(kept), 1u);
    kept->Release();
    EXPECT_EQ(deletions, 2);
}

TEST_F(qlfRefPtrArrayTest, CopyTakesOneReferencePerElementAndReleasingItRestoresCounts)
{
    qlfRefPtrArray<CountedObject> table;
    for (int i = 0; i < 3; ++i) {
        table.pushBack(make());
        table[table.getSize() - 1]->Release();
    }
    {
        qlfRefPtrArray<CountedObject> snapshot(table);
        qlfRefPtrArray<CountedObject> assigned;
        assigned = table;
        for (CountedObject* element : table)
            EXPECT_EQ(referencesOf(element), 3u);
    }
    for (CountedObject* element : table)
        EXPECT_EQ(referencesOf(element), 1u);
    table = table;
    table.assign(table.getData() + 1, 2);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(table.getSize(), 2u);
    table.free();
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(table.getData(), nullptr);
}

TEST_F(qlfRefPtrArrayTest, ReleaseElementsReleasesButKeepsTheSlots)
{
    qlfRefPtrArray<CountedObject> table;
    CountedObject* object = make();
    table.pushBack(object);
    table.pushBack(nullptr);
    object->Release();
    object->AddRef();
    qlfRefPtrArray<CountedObject>::releaseElements(table.getData(), table.getSize());
    EXPECT_EQ(table[0], object);
    EXPECT_EQ(referencesOf(object), 1u);
    object->Release();
    EXPECT_EQ(deletions, 1);
    table[0] = nullptr;
}

}  // namespace
