// The SOAP server as the service runs it, confined to loopback: an engine over the test
// plug-ins, the appliance as trusted client at 127.0.0.1, the listener settings in the test's
// registry store and the server stopped and awaited at the end of each test.
#pragma once

#include "foundation/registry_settings.h"
#include "soap/soap_server.h"
#include "soap/soap_limits.h"
#include "soap/vmd_client_list.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"
#include "tests/eventually.h"
#include "tests/soap/listener/loopback_port.h"
#include "tests/soap/listener/tls_client.h"
#include "tests/soap/operations/loopback_service.h"
#include "tests/soap/operations/trusted_clients.h"
#include "tests/soap/raw_exchange.h"
#include "tests/soap/test_key_files.h"

#include <cstdint>
#include <functional>
#include <string>

// Lines of the log at that level whose message begins with the prefix.
size_t CountLogged(const EngineTestFolder& folder, uint32_t level, const std::string& prefix);
// Level-1 lines folded by address: each line beginning with the line's text counts 1, each
// summary "<summary>N more times in S s" counts N.
size_t CountFolded(const EngineTestFolder& folder, const std::string& line, const std::string& summary);

class ListenerFixture : public PluginEngineFixture {
protected:
    static constexpr const char* kApplianceSecret = "appliance secret";

    void SetUp() override;
    void TearDown() override;

    // Writes SecureSoapPort, Certificate and CertInfo (the password as {kvq} text).
    void Configure(uint32_t port, const std::string& certificate, const std::string& password);
    // The PEM chain with its encrypted key on the port.
    void ConfigurePem(uint32_t port) { Configure(port, testKeyFile("server_chain.pem"), kPemPassword); }
    void SetProductDword(const char* name, uint32_t value);

    // Starts the server and waits for the bind line of the port; false when it did not come.
    bool StartAndAwaitBind(uint32_t port);
    // Sets the limits as changed, then listens on the fixture's port with the PEM chain.
    void ListenWith(const std::function<void(SoapLimits&)>& change);
    // The number of "Bind successful" lines for the port.
    size_t BindsOn(uint32_t port) const;
    // Stops the server and polls IsSoapServerRunning as the service host does; true once ended.
    bool StopAndAwaitEnd();

    // One authorised GetImvInfo on the connection: the HTTP status, 0 when nothing came back.
    int GetImvInfoOn(TlsClient& client);

    uint16_t port = FreeLoopbackPort();
};
