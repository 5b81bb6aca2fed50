// The one-time client check of a connection, from real loopback source addresses, against
// trusted clients in the registry store, with an engine running behind the handlers.
#include "soap/client_check.h"
#include "soap/soap_limits.h"
#include "soap/vmd_client_list.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"
#include "tests/soap/operations/loopback_service.h"
#include "tests/soap/operations/trusted_clients.h"
#include "tests/soap/raw_exchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <utility>

namespace {

const std::string kGetImvInfo = httpPost(requestEnvelope("<ns:GetImvInfo/>"));

std::string Refusal(const char* dotted)
{
    return std::string("Client authentication failed for ") + dotted;
}

class ClientAuthentication : public PluginEngineFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, StartEngine());
        ResetClientChecks();
    }
    void TearDown() override
    {
        SetSoapLimits({});
        ResetClientChecks();
    }

    // The status of a GetImvInfo as a new connection's first request; 0 when nothing came back.
    int FirstRequestStatus(const char* source, const std::optional<std::string>& password, const char* user = "appliance")
    {
        LoopbackConnection connection(service.port(), source);
        EXPECT_TRUE(connection.isConnected()) << source;
        const std::string request = password ? withBasicCredentials(kGetImvInfo, user, *password) : kGetImvInfo;
        return firstAnswer(connection.exchange(request)).status;
    }

    size_t RefusalLines() const
    {
        size_t count = 0;
        for (const LogLine& line : folder.LogLines())
            count += line.level == 1 && line.message.rfind("Client authentication failed for ", 0) == 0;
        return count;
    }

    LoopbackService service;
};

struct AuthenticationCase {
    const char* source;
    std::optional<std::string> password;
    int status;
    bool logged;
    const char* why;
};

TEST_F(ClientAuthentication, FirstRequest_AcceptedOnlyInsideAnEnabledClientsRangeWithItsSecret)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 5, "alpha");
    AddTrustedClient("ClientInfo1", "127.0.0.12", 2, "omega");
    AddTrustedClient("ClientInfo2", "127.0.0.20", 1, "beta", 0);
    AddTrustedClient("ClientInfo3", "127.0.0.30", 1, "gamma");
    ClientSubkey("ClientInfo3").SetText("Enabled", "1");
    AddTrustedClient("ClientInfo4", "127.0.0.40", 0, "delta");
    AddTrustedClient("ClientInfo5", "127.0.0.50", 1, "");

    const AuthenticationCase kCases[] = {
        {"127.0.0.10", "alpha", 200, false, "first address of the range"},
        {"127.0.0.14", "alpha", 200, false, "last address of the range"},
        {"127.0.0.15", "alpha", 401, true, "just past the range"},
        {"127.0.0.9", "alpha", 401, true, "just before the range"},
        {"127.0.0.11", "Alpha", 401, true, "secrets compare with case"},
        // Refusals of an address logged already within the interval go into its summary line.
        {"127.0.0.11", "alph", 401, false, "a prefix of the secret"},
        {"127.0.0.11", "alphaa", 401, false, "the secret and more"},
        {"127.0.0.11", std::nullopt, 401, false, "no Authorization header"},
        {"127.0.0.12", "omega", 200, false, "overlapping ranges: the second client's secret"},
        {"127.0.0.13", "alpha", 200, false, "overlapping ranges: the first client's secret"},
        {"127.0.0.10", "omega", 401, true, "the other client's secret outside its range"},
        {"127.0.0.20", "beta", 401, true, "disabled client"},
        {"127.0.0.30", "gamma", 401, true, "Enabled stored as REG_SZ"},
        {"127.0.0.40", "delta", 401, true, "range 0"},
        {"127.0.0.50", "", 401, true, "an empty secret never opens the service"},
    };
    for (const AuthenticationCase& row : kCases) {
        SCOPED_TRACE(row.why);
        const size_t before = RefusalLines();
        EXPECT_EQ(row.status, FirstRequestStatus(row.source, row.password));
        EXPECT_EQ(before + (row.logged ? 1 : 0), RefusalLines());
        if (row.logged) {
            EXPECT_TRUE(folder.Logged(1, Refusal(row.source)));
        }
    }
}

TEST_F(ClientAuthentication, FirstRequest_UserNameIsNotCompared)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    EXPECT_EQ(200, FirstRequestStatus("127.0.0.10", "alpha", "someone else"));
    EXPECT_EQ(200, FirstRequestStatus("127.0.0.10", "alpha", ""));
}

struct LongUserCase {
    size_t userBytes;
    int rightSecret;  // the status with the right secret, and with a wrong one
    int wrongSecret;
};

void PrintTo(const LongUserCase& row, std::ostream* out)
{
    *out << row.userBytes << " bytes";
}

class LongUserName : public ClientAuthentication, public ::testing::WithParamInterface<LongUserCase> {};

// The runtime kept the credentials in 2 KiB: with a secret of 16 bytes, from a user name of 2031
// bytes on, it lost the password.
// A header line over the runtime's 8 KiB is a head too large.
TEST_P(LongUserName, PassesWithTheRightSecret_WithinTheLineBound)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "sixteen byte key");
    const std::string user(GetParam().userBytes, 'u');
    EXPECT_EQ(GetParam().rightSecret, FirstRequestStatus("127.0.0.10", "sixteen byte key", user.c_str()));
    EXPECT_EQ(GetParam().wrongSecret, FirstRequestStatus("127.0.0.10", "beta", user.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongUserName,
                         ::testing::Values(LongUserCase{2030, 200, 401}, LongUserCase{2031, 200, 401},
                                           LongUserCase{6000, 200, 401}, LongUserCase{40000, 431, 431}),
                         [](const auto& info) { return std::to_string(info.param.userBytes); });

// The head's bound holds for long credentials as for any head.
TEST_F(ClientAuthentication, LongUserNameInAHeadAtItsBound_Passes_OneByteMoreIsRefusedWith431)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    const std::string request = withBasicCredentials(kGetImvInfo, std::string(6000, 'u'), "alpha");
    const uint32_t headBytes = static_cast<uint32_t>(request.find("\r\n\r\n") + 4);
    for (const auto& [bound, status] : {std::pair{headBytes, 200}, std::pair{headBytes - 1, 431}}) {
        SoapLimits limits;
        limits.headBytes = bound;
        SetSoapLimits(limits);
        LoopbackConnection connection(service.port(), "127.0.0.10");
        EXPECT_EQ(status, firstAnswer(connection.exchange(request)).status) << bound;
    }
}

TEST_F(ClientAuthentication, Refusal_Is401WithBasicChallenge_AndEndsTheConnection)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    LoopbackConnection connection(service.port(), "127.0.0.10");
    const HttpAnswer answer = firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "wrong")));

    EXPECT_EQ(401, answer.status);
    EXPECT_NE(std::string::npos, answer.head.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\""))
        << answer.head;
    EXPECT_NE(std::string::npos, bodyOf(answer.envelope).find("<faultstring>HTTP Error: 401 Unauthorized</faultstring>"))
        << answer.envelope;
    // The client answers the challenge on a new connection.
    EXPECT_NE(std::string::npos, answer.head.find("\r\nConnection: close")) << answer.head;
    EXPECT_TRUE(connection.closedByServer());
    LoopbackConnection retry(service.port(), "127.0.0.10");
    EXPECT_EQ(200, firstAnswer(retry.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
}

TEST_F(ClientAuthentication, EveryRequestOfAConnection_IsChecked)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    {
        LoopbackConnection connection(service.port(), "127.0.0.10");
        EXPECT_EQ(200, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
        EXPECT_EQ(401, firstAnswer(connection.exchange(kGetImvInfo)).status);
        EXPECT_TRUE(connection.closedByServer());
        EXPECT_EQ(0u, RefusalLines());
    }
    LoopbackConnection connection(service.port(), "127.0.0.10");
    EXPECT_EQ(200, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
    EXPECT_EQ(401, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "wrong"))).status);
    EXPECT_TRUE(folder.Logged(1, Refusal("127.0.0.10")));
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_EQ(200, FirstRequestStatus("127.0.0.10", "alpha"));
}

// A client removed while its connection stays open is refused on that connection at once.
TEST_F(ClientAuthentication, PassedCredentials_AreCheckedAgainAfterTheListChanged)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    LoopbackConnection connection(service.port(), "127.0.0.10");
    ASSERT_EQ(200, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);

    ClientSubkey("ClientInfo0").SetDword("Enabled", 0);
    EXPECT_EQ(200, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
    MarkClientListForReload();
    EXPECT_EQ(401, firstAnswer(connection.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
}

TEST_F(ClientAuthentication, ClientAddedWhileRunning_AcceptedOnItsNextConnectionAfterTheReloadMark)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    ASSERT_EQ(200, FirstRequestStatus("127.0.0.10", "alpha"));

    AddTrustedClient("ClientInfo1", "127.0.0.11", 1, "late");
    // Not marked: the registry is not read again.
    EXPECT_EQ(401, FirstRequestStatus("127.0.0.11", "late"));

    MarkClientListForReload();
    EXPECT_EQ(200, FirstRequestStatus("127.0.0.11", "late"));
    EXPECT_EQ(200, FirstRequestStatus("127.0.0.10", "alpha"));
}

TEST_F(ClientAuthentication, DualStackListener_ChecksAnIPv4PeerAsIPv4)
{
    AddTrustedClient("ClientInfo0", "127.0.0.10", 1, "alpha");
    LoopbackService dualStack(LoopbackService::Family::DualStack);

    LoopbackConnection inside(dualStack.port(), "127.0.0.10");
    EXPECT_EQ(200, firstAnswer(inside.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
    LoopbackConnection outside(dualStack.port(), "127.0.0.11");
    EXPECT_EQ(401, firstAnswer(outside.exchange(withBasicCredentials(kGetImvInfo, "a", "alpha"))).status);
    EXPECT_TRUE(folder.Logged(1, Refusal("127.0.0.11")));
}

// The check proper, for addresses no loopback socket can have.
class ClientCheck : public ::testing::Test {
protected:
    void SetUp() override { ResetClientChecks(); }
    void TearDown() override { ResetClientChecks(); }

    EngineTestFolder folder;
};

TEST_F(ClientCheck, Ranges_EndAtTheirLengthOrAtTheTopOfTheAddressSpace)
{
    AddTrustedClient("ClientInfo0", "10.0.0.1", 10, "ten");
    AddTrustedClient("ClientInfo1", "255.255.255.1", 255, "top");

    const struct {
        const char* peer;
        const char* password;
        bool accepted;
    } kCases[] = {
        {"10.0.0.1", "ten", true},        {"10.0.0.10", "ten", true},       {"10.0.0.0", "ten", false},
        {"10.0.0.11", "ten", false},      {"255.255.255.1", "top", true},   {"255.255.255.254", "top", true},
        {"255.255.255.255", "top", false}, {"255.255.255.0", "top", false},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(row.accepted, AuthenticateClient(HostOrderAddress(row.peer), row.password)) << row.peer;
    EXPECT_TRUE(folder.Logged(1, "Client authentication failed for 255.255.255.255"));
}

TEST_F(ClientCheck, NoAddressOrNoPassword_RefusedWithoutLogLine)
{
    AddTrustedClient("ClientInfo0", "0.0.0.0", 10, "zero");
    EXPECT_FALSE(AuthenticateClient(0, "zero"));
    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("0.0.0.1"), nullptr));
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_TRUE(AuthenticateClient(HostOrderAddress("0.0.0.1"), "zero"));
}

TEST_F(ClientCheck, UnreadableClients_AreLeftOut)
{
    AddTrustedClient("A", "10.0.0.1", 1, "missing range");
    ClientSubkey("A").Delete("Range");
    AddTrustedClient("B", "10.0.0.2", 1, "address as text");
    ClientSubkey("B").SetText("IPAddress", "10.0.0.2");
    AddTrustedClient("C", "10.0.0.3", 1, "unused");
    ClientSubkey("C").SetText("SharedSecret", "{kvq} 1,00112233");
    AddTrustedClient("D", "10.0.0.4", 1, "unused");
    // Far beyond the 511 characters a secret text may have, and without a NUL.
    ClientSubkey("D").SetText("SharedSecret", KvqText("long") + std::string(4000, ' '), true);
    AddTrustedClient("E", "10.0.0.5", 1, "unterminated");
    ClientSubkey("E").SetText("SharedSecret", KvqText("unterminated"), true);
    AddTrustedClient("F", "10.0.0.6", 1, std::string("nul\0after", 9));

    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("10.0.0.1"), "missing range"));
    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("10.0.0.2"), "address as text"));
    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("10.0.0.3"), "unused"));
    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("10.0.0.4"), "long"));
    EXPECT_TRUE(AuthenticateClient(HostOrderAddress("10.0.0.5"), "unterminated"));
    // The secret ends at its first NUL.
    EXPECT_TRUE(AuthenticateClient(HostOrderAddress("10.0.0.6"), "nul"));
}

TEST_F(ClientCheck, NoClientsKey_RefusesEveryone)
{
    EXPECT_FALSE(AuthenticateClient(HostOrderAddress("10.0.0.1"), "anything"));
    EXPECT_TRUE(folder.Logged(1, "Client authentication failed for 10.0.0.1"));
}

}  // namespace
