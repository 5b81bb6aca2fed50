// The service as the appliance meets it: an engine over the test plug-ins, the appliance as a
// trusted client at 127.0.0.1, and the handlers served over plain HTTP on loopback.
#pragma once

#include "soap/soap_limits.h"
#include "soap/vmd_client_list.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"
#include "tests/soap/operations/loopback_service.h"
#include "tests/soap/operations/trusted_clients.h"
#include "tests/soap/raw_exchange.h"

#include <string>

class ServiceFixture : public PluginEngineFixture {
protected:
    static constexpr const char* kApplianceSecret = "appliance secret";

    void SetUp() override
    {
        AddTrustedClient("ClientInfo0", "127.0.0.1", 1, kApplianceSecret);
        ResetClientChecks();
    }
    void TearDown() override { ResetClientChecks(); }

    // The envelope as an HTTP POST with the appliance's credentials.
    static std::string Authorized(const std::string& envelope)
    {
        return withBasicCredentials(postOf(envelope), "appliance", kApplianceSecret);
    }

    // One authorised request on a new connection.
    HttpAnswer Request(const std::string& envelope)
    {
        LoopbackConnection connection(service.port());
        return firstAnswer(connection.exchange(Authorized(envelope)));
    }

    LoopbackService service;
};

// The service with its engine started over no plug-ins; limits that a test changes are restored
// after it.
class StartedService : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        ASSERT_EQ(0u, StartEngine());
    }
    void TearDown() override
    {
        SetSoapLimits({});
        ServiceFixture::TearDown();
    }
};
