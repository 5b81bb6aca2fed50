/*
 * Tests the C entry points that IMVs call on the server: binding a name to its function, and each
 * function forwarding through the engine singleton to the fixture's connection. Global operator
 * new and delete are replaced so that a thread-local flag can make every allocation on the calling
 * thread fail, and AllocationFailure sets that flag for one scope. Tests install the fixture's
 * engine as the singleton with InstallEngine and remove it on teardown. They then read the effects
 * back under the locks the engine uses: the queued batch, an IMV's reported types, a rule's reason
 * and the logged lines. Many cases pass values above 32 bits or at the length limits to check that
 * they are refused before any effect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/engine_access.h"
#include "engine/engine_log.h"
#include "engine/tnc_ifimv.h"
#include "foundation/server_log.h"
#include "tests/engine/avp_test_bytes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/policy_rules.h"

// Allocation fails, as when memory is exhausted, on a thread inside an AllocationFailure scope.
// The replacements pair malloc with free; kept out of line so no call site mixes them with new.
namespace {
// Per thread, so only the thread that sets it sees failures; the other threads of the concurrent
// test keep allocating normally.
thread_local bool failAllocations = false;
}

// Throws std::bad_alloc while the flag is set, as an exhausted heap would; otherwise takes memory
// from malloc, asking for one byte when size is 0 so each call yields a distinct non-null block.
void* operator new(size_t size)
{
    if (failAllocations)
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so array allocations honour the flag too.
void* operator new[](size_t size)
{
    return ::operator new(size);
}
// The non-throwing form reports failure by returning nullptr, both while the flag is set and when
// malloc itself fails.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept
{
    return ::operator new(size, nothrow);
}
__attribute__((noinline)) void operator delete(void* block) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block) noexcept
{
    std::free(block);
}
// The sized forms ignore the size, since free needs none.
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, size_t) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace {

// Makes allocation fail on the current thread from construction to destruction; it cannot be
// copied, so one scope owns the setting. Nesting is not counted: an inner destructor clears the
// flag for an outer scope as well.
class AllocationFailure {
public:
    AllocationFailure() { failAllocations = true; }
    ~AllocationFailure() { failAllocations = false; }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

constexpr TNC_MessageType kType = (7351ul << 8) | 1;  // 0x1cb701
// One past the largest 32-bit value: cut to 32 bits it reads as 0, and with | it keeps a valid low
// part, so kBeyond32 | 1 would cut to 1.
constexpr TNC_UInt32 kBeyond32 = 0x100000000ul;
// The longest message whose padded element fits the batch container alone.
// The longest message whose batch still fits the reply's container 19.
constexpr TNC_UInt32 kMaxMessage = 16777172;

// Publishes engine as the singleton that the entry points look up, under the lock that guards it;
// an empty pointer removes it, after which the forwarding calls give TNC_RESULT_FATAL.
void InstallEngine(const qlfRefPtr<CVerimondServerEngine>& engine)
{
    qlfCriticalSectionLock singletonLock(engineSingletonLock);
    engineSingleton = engine;
}

// Binds name for IMV 7 and returns the pointer written. The out value starts as an address that is
// not in the name table, so a nullptr result shows the call wrote null rather than leaving it
// untouched.
void* Bound(const char* name)
{
    void* function = reinterpret_cast<void*>(&InstallEngine);
    EXPECT_EQ(TNC_TNCS_BindFunction(7, const_cast<char*>(name), &function), TNC_RESULT_SUCCESS);
    return function;
}

template <typename Function>
void* AddressOf(Function* function)
{
    return reinterpret_cast<void*>(function);
}

// Each of the thirteen names must resolve to the very function it names, compared by address.
TEST(TncsBindFunctionTest, ResolvesExactlyTheThirteenNames)
{
    const std::pair<const char*, void*> table[] = {
        {"TNC_TNCS_BindFunction", AddressOf(TNC_TNCS_BindFunction)},
        {"TNC_TNCS_SendMessage", AddressOf(TNC_TNCS_SendMessage)},
        {"TNC_TNCS_ProvideRecommendation", AddressOf(TNC_TNCS_ProvideRecommendation)},
        {"TNC_TNCS_RequestHandshakeRetry", AddressOf(TNC_TNCS_RequestHandshakeRetry)},
        {"TNC_TNCS_ReportMessageTypes", AddressOf(TNC_TNCS_ReportMessageTypes)},
        {"TNC_TNCS_GetAttribute", AddressOf(TNC_TNCS_GetAttribute)},
        {"TNC_TNCS_SetAttribute", AddressOf(TNC_TNCS_SetAttribute)},
        {"TNC_7351_TNCS_GetAttribute", AddressOf(TNC_7351_TNCS_GetAttribute)},
        {"TNC_7351_TNCS_SetAttribute", AddressOf(TNC_7351_TNCS_SetAttribute)},
        {"TNC_7351_TNCS_LogMessage", AddressOf(TNC_7351_TNCS_LogMessage)},
        {"TNC_7351_TNCS_ProvidePolicyRecommendation", AddressOf(TNC_7351_TNCS_ProvidePolicyRecommendation)},
        {"TNC_7351_TNCS_GetPolicyAttribute", AddressOf(TNC_7351_TNCS_GetPolicyAttribute)},
        {"TNC_7351_TNCS_SetPolicyAttribute", AddressOf(TNC_7351_TNCS_SetPolicyAttribute)},
    };
    for (const auto& [name, function] : table) {
        EXPECT_NE(function, nullptr);
        EXPECT_EQ(Bound(name), function) << name;
    }
}

// Matching is exact and case-sensitive: another case, a space on either side, one letter fewer or
// more, a name from the other family or an IMV-side name all give success with nullptr, not an
// error.
TEST(TncsBindFunctionTest, AnyOtherNameSucceedsWithANullPointer)
{
    for (const char* name : {"", "tnc_tncs_sendmessage", "TNC_TNCS_SENDMESSAGE", "TNC_TNCS_SendMessage ",
                             " TNC_TNCS_SendMessage", "TNC_TNCS_SendMessag", "TNC_TNCS_SendMessages",
                             "TNC_TNCS_LogMessage", "TNC_7351_TNCS_logMessage", "TNC_7351_TNCS_ProvideRecommendation",
                             "TNC_IMV_Initialize"})
        EXPECT_EQ(Bound(name), nullptr) << '"' << name << '"';
}

// A null out pointer is refused outright; a null name is refused too, yet the out value is still
// set to nullptr.
TEST(TncsBindFunctionTest, NullArgumentsAreNeverReadThrough)
{
    EXPECT_EQ(TNC_TNCS_BindFunction(0, const_cast<char*>("TNC_TNCS_SendMessage"), nullptr),
              TNC_RESULT_INVALID_PARAMETER);
    void* function = AddressOf(TNC_TNCS_SendMessage);
    EXPECT_EQ(TNC_TNCS_BindFunction(0, nullptr, &function), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(function, nullptr);
}

TEST(TncsFunctionsWithoutEngineTest, EveryForwardingFunctionIsFatal)
{
    // Confirms that no engine is installed, so every result below comes from the engine being
    // absent.
    qlfRefPtr<CVerimondServerEngine> none;
    ASSERT_FALSE(AcquireEngine(none));
    unsigned char buffer[8] = {'r', 0};
    TNC_UInt32 length = 0;
    TNC_MessageType types[1] = {kType};
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, types, 1), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, buffer, 1, kType), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_TNCS_ProvideRecommendation(0, 1, 0, 0), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_TNCS_GetAttribute(0, 1, TNC_ATTRIBUTEID_PREFERRED_LANGUAGE, 8, buffer, &length), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_TNCS_SetAttribute(0, 1, TNC_ATTRIBUTEID_REASON_STRING, 1, buffer), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_TNCS_SetAttribute(0, 1, TNC_ATTRIBUTEID_REASON_LANGUAGE, 1, buffer), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_GetAttribute(0, 1, 3, 8, buffer, &length), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_SetAttribute(0, 1, 2, 1, buffer), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_LogMessage(0, 1, 1, "m", nullptr, 0, "s", 1), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_ProvidePolicyRecommendation(0, 1, 0, 0, 0), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_GetPolicyAttribute(0, 1, 0, 8, 8, buffer, &length), TNC_RESULT_FATAL);
    EXPECT_EQ(TNC_7351_TNCS_SetPolicyAttribute(0, 1, 0, 11, 1, buffer), TNC_RESULT_FATAL);
    // Answered without an engine.
    EXPECT_EQ(TNC_TNCS_RequestHandshakeRetry(0, 1, TNC_RETRY_REASON_IMV_PERIODIC), TNC_RESULT_CANT_RETRY);
    // The wrong direction of a standard attribute, reading the reason language or setting the
    // preferred language, is refused as invalid even with no engine, so that check comes before
    // the engine is looked up.
    EXPECT_EQ(TNC_TNCS_GetAttribute(0, 1, TNC_ATTRIBUTEID_REASON_LANGUAGE, 8, buffer, &length),
              TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_SetAttribute(0, 1, TNC_ATTRIBUTEID_PREFERRED_LANGUAGE, 1, buffer),
              TNC_RESULT_INVALID_PARAMETER);
}

// The fixture's engine is the engine singleton: IMVs "ImvA" (0) and "ImvB" (1), connection 1
// with both, language "en", rule 0 of ImvA and rule 1 of ImvB.
class TncsFunctionsTest : public EngineFixture {
protected:
    // Builds the engine's tables first and installs the engine last, so no entry point can reach
    // it half built. AddRule numbers the rules 0 and 1 in the order they are added, so each IMV's
    // ID equals the ID of its own rule.
    TncsFunctionsTest()
    {
        COxaImv* a = AddImv("ImvA");
        COxaImv* b = AddImv("ImvB");
        connection = AddConnection({a, b});
        connection->language = "en";
        ownRule = AddRule(*connection, 0, "text");
        otherRule = AddRule(*connection, 1, "text");
        InstallEngine(engine);
    }
    // Removes the singleton so that no later test finds this fixture's engine installed.
    ~TncsFunctionsTest() override { InstallEngine({}); }

    // SendMessage is accepted only while this flag is set; without it the call gives
    // TNC_RESULT_ILLEGAL_OPERATION.
    void SetDelivering(bool delivering)
    {
        qlfCriticalSectionLock connectionLock(connection->lock);
        connection->delivering = delivering;
    }

    // The queued batch, its container closed.
    Bytes QueuedBatch()
    {
        // Closing the container changes the writer, so each test reads the batch once, at its end;
        // with no message queued the output is empty.
        qlfCriticalSectionLock connectionLock(connection->lock);
        connection->batchWriter.CloseContainer();
        return Output(connection->batchWriter);
    }

    // Indexes the engine's IMV table by ID directly, so imvId must name an existing IMV; the copy
    // is taken under that IMV's lock.
    std::vector<uint32_t> ReportedTypes(uint32_t imvId)
    {
        COxaImv& imv = *engine->imvs[imvId];
        qlfCriticalSectionLock imvObjectLock(imv.lock);
        return std::vector<uint32_t>(imv.info.aImvMessageTypes.begin(), imv.info.aImvMessageTypes.end());
    }

    // Copies the rule's reason under its lock; a reason never set reads as empty.
    std::string Reason(CVigilorRule& rule)
    {
        qlfCriticalSectionLock ruleLock(rule.lock);
        return rule.reason.c_str();
    }

    // The line that each SendMessage call from ImvA on connection 1 logs at level 5 before the
    // type or the delivery state is checked.
    static std::string SendingLine(unsigned long type)
    {
        return "Ardentis: [Connection ID: 1] [IMV: ImvA] Sending Message Type: " + std::to_string(type);
    }

    qlfRefPtr<CTncConnection> connection;
    CVigilorRule* ownRule = nullptr;
    CVigilorRule* otherRule = nullptr;
};

// The retry request gets the same refusal with an engine installed, even for IDs that name
// nothing.
TEST_F(TncsFunctionsTest, RequestHandshakeRetry_CannotRetryWithAnEngineToo)
{
    EXPECT_EQ(TNC_TNCS_RequestHandshakeRetry(99, 99, 0), TNC_RESULT_CANT_RETRY);
}

TEST_F(TncsFunctionsTest, SendMessage_RefusesWildcardTypesWithTwoLines)
{
    SetDelivering(true);
    unsigned char message[1] = {1};
    // Two wildcard forms: vendor 7351 with subtype 0xFF, and vendor 0xFFFFFF. Each is first logged
    // as being sent, then refused with a second line naming the type, and nothing is queued.
    for (TNC_MessageType type : {(7351ul << 8) | 0xFF, (0xFFFFFFul << 8) | 1}) {
        EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, message, 1, type), TNC_RESULT_INVALID_PARAMETER);
        const std::vector<LogLine> lines = folder.LogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], (LogLine{5, SendingLine(type)}));
        EXPECT_EQ(lines.back(), (LogLine{5, "Ardentis: [Connection ID: 1] [IMV: ImvA] Failed to send message with "
                                            "invalid type " + std::to_string(type) + "."}));
    }
    EXPECT_EQ(QueuedBatch(), Bytes{});
}

TEST_F(TncsFunctionsTest, SendMessage_NeedsAnImvAConnectionAndADeliveryPass)
{
    unsigned char message[1] = {1};
    // The checks run in this order: an unknown IMV is refused before any line is logged; an
    // unknown connection is refused after its Sending line, which names connection 0; a known
    // connection outside a delivery pass gives ILLEGAL_OPERATION after its Sending line.
    EXPECT_EQ(TNC_TNCS_SendMessage(2, 1, message, 1, kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 0, message, 1, kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, message, 1, kType), TNC_RESULT_ILLEGAL_OPERATION);
    EXPECT_EQ(folder.LogLines(), (std::vector<LogLine>{{5, "Ardentis: [Connection ID: 0] [IMV: ImvA] Sending Message "
                                                           "Type: " + std::to_string(kType)},
                                                       {5, SendingLine(kType)}}));
    EXPECT_EQ(QueuedBatch(), Bytes{});
}

TEST_F(TncsFunctionsTest, SendMessage_QueuesOneDeliveryInOneContainerInCallOrder)
{
    SetDelivering(true);
    unsigned char message[5] = {1, 2, 3, 4, 5};
    // A null buffer with length 0 is a valid empty message. Both messages, from IMV 0 and IMV 1,
    // go into one container in the order they were sent.
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, nullptr, 0, kType), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_TNCS_SendMessage(1, 1, message, 5, kType + 1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(QueuedBatch(), FromHex("00000ce4 c0000034 00001cb7"
                                     "00000ce7 c0000010 00001cb7 001cb701"
                                     "00000ce7 c0000015 00001cb7 001cb702 01020304 05000000"));
}

TEST_F(TncsFunctionsTest, SendMessage_BoundsTheMessageLength)
{
    SetDelivering(true);
    unsigned char small[1] = {};
    // A null buffer is accepted only with length 0.
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, nullptr, 1, kType), TNC_RESULT_INVALID_PARAMETER);
    // Refused by the length alone; the buffer is not read.
    for (TNC_UInt32 length : {kMaxMessage + 1, 0xFFFFFFFFul, 0xFFFFFFFCul, kBeyond32})
        EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, small, length, kType), TNC_RESULT_INVALID_PARAMETER) << length;
    EXPECT_EQ(QueuedBatch(), Bytes{});

    // Worked limit: the batch opens with 28 bytes of container and message headers, so kMaxMessage
    // 16777172 plus 28 gives 16777200, which is 0xFFFFF0, the batch size checked below.
    std::vector<unsigned char> longest(kMaxMessage, 0x5A);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, longest.data(), kMaxMessage, kType), TNC_RESULT_SUCCESS);
    // The container is full: the next message is refused and the batch stays whole.
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, small, 1, kType), TNC_RESULT_OTHER);
    const Bytes batch = QueuedBatch();
    ASSERT_EQ(batch.size(), 0xFFFFF0u);
    EXPECT_EQ(Bytes(batch.begin(), batch.begin() + 28), FromHex("00000ce4 c0fffff0 00001cb7"
                                                                 "00000ce7 c0ffffe4 00001cb7 001cb701"));
}

TEST_F(TncsFunctionsTest, SendMessage_RefusesAMessageThatWouldLeaveNoRoomForTheReplyContainer)
{
    SetDelivering(true);
    // The batch reaches 16,777,192 bytes; one more empty message would make it 16,777,208, which
    // fits a 24-bit length but not inside the reply's container 19.
    std::vector<unsigned char> first(16777164, 0x5A);
    // 16777164 data bytes plus the 28 header bytes make the 16777192 checked at the end; the
    // refused empty message leaves that size unchanged.
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, first.data(), first.size(), kType), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, nullptr, 0, kType), TNC_RESULT_OTHER);
    EXPECT_EQ(QueuedBatch().size(), 16777192u);
}

TEST_F(TncsFunctionsTest, ReportMessageTypes_ReplacesTheListEntirely)
{
    // Reporting accepts values that sending refuses, 0xFFFFFFFF and the 0xFF wildcard subtype, and
    // logs each type at level 8. A later call replaces the whole list, a null list with count 0
    // empties it, and an unknown IMV is refused.
    TNC_MessageType first[3] = {kType, 0xFFFFFFFFul, (7351ul << 8) | 0xFF};
    TNC_MessageType second[1] = {0x100};
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, first, 3), TNC_RESULT_SUCCESS);
    EXPECT_EQ(ReportedTypes(0), (std::vector<uint32_t>{0x1cb701, 0xFFFFFFFF, 0x1cb7ff}));
    EXPECT_TRUE(folder.Logged(8, "Ardentis: [IMV: ImvA] Reporting Message Type: 4294967295"));
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, second, 1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(ReportedTypes(0), (std::vector<uint32_t>{0x100}));
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, nullptr, 0), TNC_RESULT_SUCCESS);
    EXPECT_TRUE(ReportedTypes(0).empty());
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(2, second, 1), TNC_RESULT_INVALID_PARAMETER);
}

TEST_F(TncsFunctionsTest, ReportMessageTypes_RefusesAMissingListAndTypesWiderThan32Bits)
{
    // A null list with a nonzero count and a type above 32 bits are both refused, and each refusal
    // leaves the list reported before it in place.
    TNC_MessageType types[2] = {kType, kBeyond32 | kType};
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, types, 1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, nullptr, 1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, types, 2), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(ReportedTypes(0), (std::vector<uint32_t>{0x1cb701}));
}

TEST_F(TncsFunctionsTest, ValuesWiderThan32Bits_AreRefusedNotCut)
{
    SetDelivering(true);
    unsigned char buffer[8] = {'r', 0};
    TNC_UInt32 length = 0;
    // Each value cut to 32 bits would name a valid IMV, connection, rule, attribute or value.
    EXPECT_EQ(TNC_TNCS_SendMessage(kBeyond32, 1, buffer, 1, kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, kBeyond32 | 1, buffer, 1, kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, buffer, kBeyond32 | 1, kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_SendMessage(0, 1, buffer, 1, kBeyond32 | kType), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_ProvideRecommendation(0, 1, kBeyond32, 0), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_ProvideRecommendation(0, 1, 0, kBeyond32), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, nullptr, kBeyond32), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_GetAttribute(0, 1, kBeyond32 | 3, 8, buffer, &length), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_SetAttribute(0, 1, 2, kBeyond32 | 1, buffer), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_LogMessage(0, kBeyond32 | 1, 1, "m", nullptr, 0, "s", 1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_LogMessage(0, 1, kBeyond32 | 1, "m", nullptr, 0, "s", 1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_LogMessage(0, 1, 1, "m", nullptr, 0, "s", kBeyond32 | 1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_ProvidePolicyRecommendation(0, 1, kBeyond32, 0, 0), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_GetPolicyAttribute(0, 1, 0, kBeyond32 | 8, 8, buffer, &length),
              TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_GetPolicyAttribute(0, 1, 0, 8, kBeyond32 | 8, buffer, &length),
              TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(TNC_7351_TNCS_SetPolicyAttribute(0, 1, 0, 11, kBeyond32 | 1, buffer), TNC_RESULT_INVALID_PARAMETER);
    // No refused call logged a line, queued a message or set a reason, so every width check runs
    // before any effect.
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(QueuedBatch(), Bytes{});
    EXPECT_EQ(Reason(*ownRule), "");
}

TEST_F(TncsFunctionsTest, StandardAttributes_ReachTheEngineUnderTheirEngineIds)
{
    unsigned char buffer[32] = {};
    TNC_UInt32 length = 0;
    // The preferred language comes back as the text Accept-Language: en with its terminating NUL,
    // 20 bytes in all.
    EXPECT_EQ(TNC_TNCS_GetAttribute(0, 1, TNC_ATTRIBUTEID_PREFERRED_LANGUAGE, sizeof buffer, buffer, &length),
              TNC_RESULT_SUCCESS);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 20), std::string("Accept-Language: en\0", 20));

    unsigned char language[] = "de";
    // Setting the reason language is logged at level 8 under the attribute's engine ID rather than
    // the standard one.
    EXPECT_EQ(TNC_TNCS_SetAttribute(0, 1, TNC_ATTRIBUTEID_REASON_LANGUAGE, 2, language), TNC_RESULT_SUCCESS);
    EXPECT_TRUE(folder.Logged(8, "Ardentis: SetAttribute [Connection ID: 1] [IMV ID: 0] [Attribute ID: 17]"));
    unsigned char reason[] = "why";
    // The reason string goes to the calling IMV's own rule, so IMV 0 sets rule 0.
    EXPECT_EQ(TNC_TNCS_SetAttribute(0, 1, TNC_ATTRIBUTEID_REASON_STRING, 3, reason), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Reason(*ownRule), "why");
}

TEST_F(TncsFunctionsTest, PolicyFunctions_RecommendAndReadAnyRuleButSetOnlyTheCallersOwn)
{
    unsigned char reason[] = "mine";
    unsigned char buffer[8] = {};
    TNC_UInt32 length = 0;
    // IMV 0 may recommend on and read rule 1, which belongs to ImvB, and the read gives 5 bytes;
    // setting attribute 11, the reason, on that rule is refused and leaves it empty. On its own
    // rule 0 all three calls succeed.
    EXPECT_EQ(TNC_7351_TNCS_ProvidePolicyRecommendation(0, 1, 1, 0, 0), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_7351_TNCS_GetPolicyAttribute(0, 1, 1, 8, sizeof buffer, buffer, &length), TNC_RESULT_SUCCESS);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(TNC_7351_TNCS_SetPolicyAttribute(0, 1, 1, 11, 4, reason), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(Reason(*otherRule), "");

    EXPECT_EQ(TNC_7351_TNCS_ProvidePolicyRecommendation(0, 1, 0, 0, 0), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_7351_TNCS_GetPolicyAttribute(0, 1, 0, 8, sizeof buffer, buffer, &length), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_7351_TNCS_SetPolicyAttribute(0, 1, 0, 11, 4, reason), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Reason(*ownRule), "mine");
}

TEST_F(TncsFunctionsTest, OutOfMemory_BecomesAResultAndChangesNothing)
{
    WriteLog(kEngineLogTag, 0, "log opened");
    TNC_MessageType types[3] = {1, 2, 3};
    unsigned char reason[] = "a reason longer than any inline buffer";
    TNC_Result reported = 0;
    TNC_Result set = 0;
    TNC_Result logged = 0;
    {
        // Allocation fails only inside these braces and only on this thread. All three calls give
        // TNC_RESULT_OTHER instead of letting std::bad_alloc escape, and neither the type list nor
        // the reason is changed.
        AllocationFailure failure;
        reported = TNC_TNCS_ReportMessageTypes(0, types, 3);
        set = TNC_7351_TNCS_SetPolicyAttribute(0, 1, 0, 11, sizeof reason - 1, reason);
        logged = TNC_7351_TNCS_LogMessage(0, TNC_7351_LOG_NO_CONNECTION, 1, "m", nullptr, 0, "s", 1);
    }
    EXPECT_EQ(reported, TNC_RESULT_OTHER);
    EXPECT_EQ(set, TNC_RESULT_OTHER);
    EXPECT_EQ(logged, TNC_RESULT_OTHER);
    EXPECT_TRUE(ReportedTypes(0).empty());
    EXPECT_EQ(Reason(*ownRule), "");
    // The locks were left: the same calls succeed afterwards.
    EXPECT_EQ(TNC_TNCS_ReportMessageTypes(0, types, 3), TNC_RESULT_SUCCESS);
    EXPECT_EQ(TNC_7351_TNCS_SetPolicyAttribute(0, 1, 0, 11, sizeof reason - 1, reason), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Reason(*ownRule), reinterpret_cast<const char*>(reason));
}

TEST_F(TncsFunctionsTest, ConcurrentCalls_WhileTheEngineComesAndGoes)
{
    SetDelivering(true);
    // Four threads, two per IMV, each make 150 rounds of calls while a fifth thread removes and
    // reinstalls the engine 150 times. Any result other than SUCCESS or FATAL is a fault;
    // successful sends and log messages are counted so the stored data can be checked afterwards.
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> sent{0};
    std::atomic<int> logged{0};
    std::atomic<bool> unexpected{false};
    // Flags any result other than success or fatal, and returns whether the call succeeded so that
    // it can be counted.
    auto expected = [&](TNC_Result result) {
        if (result != TNC_RESULT_SUCCESS && result != TNC_RESULT_FATAL)
            unexpected = true;
        return result == TNC_RESULT_SUCCESS;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // IMV 0 or 1; each thread acts on its own IMV's rule, since rule IDs equal IMV IDs in
            // this fixture.
            const TNC_IMVID imvId = static_cast<TNC_IMVID>(t % 2);
            unsigned char data[4] = {static_cast<unsigned char>(t), 1, 2, 3};
            unsigned char buffer[8] = {};
            TNC_UInt32 length = 0;
            for (int round = 0; round < kRounds; ++round) {
                sent += expected(TNC_TNCS_SendMessage(imvId, 1, data, sizeof data, kType)) ? 1 : 0;
                logged += expected(TNC_7351_TNCS_LogMessage(imvId, 1, 1, "m", data, sizeof data, "s", 1)) ? 1 : 0;
                expected(TNC_7351_TNCS_SetPolicyAttribute(imvId, 1, imvId, 11, sizeof data, data));
                expected(TNC_7351_TNCS_SetPolicyAttribute(imvId, 1, imvId, 10, sizeof data, data));
                expected(TNC_7351_TNCS_GetPolicyAttribute(imvId, 1, imvId, 9, sizeof buffer, buffer, &length));
                expected(TNC_7351_TNCS_ProvidePolicyRecommendation(imvId, 1, imvId, 1, 1));
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            InstallEngine({});
            std::this_thread::yield();
            InstallEngine(engine);
        }
    });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(unexpected);
    // With no message sent (every call may have met the engine gone) nothing is queued at all.
    const Bytes batch = QueuedBatch();
    // Each successful send adds 20 bytes for its four-byte message, and the container's 12-byte
    // header appears only once something was sent: 3 sends give 12 + 60 = 72 bytes.
    EXPECT_EQ(batch.size(), sent == 0 ? 0u : 12u + 20u * static_cast<unsigned>(sent));
    // Every successful LogMessage stored its four data bytes in one of the connection's per-IMV
    // records, so the sum over all records is 4 bytes per counted call.
    size_t stored = 0;
    for (CImvConnectionInfo* record : connection->imvInfos) {
        qlfCriticalSectionLock recordLock(record->lock);
        stored += record->logData.getSize();
    }
    EXPECT_EQ(stored, 4u * static_cast<unsigned>(logged));
}

}  // namespace
