// A server's configuration for one test, as an administrator would make it: its own registry
// store in a temporary folder (VERIMOND_REGISTRY, which children inherit), the test program's
// key file, a self-signed certificate for 127.0.0.1 with its password, a listen port, the
// appliance as trusted client at 127.0.0.1, and IMVs registered under the IF-IMV key.
#pragma once

#include "tests/eventually.h"
#include "tests/foundation/temp_folder.h"

#include <cstdint>
#include <string>

constexpr const char* kApplianceSecret = "appliance's secret";
constexpr const char* kLoadedImvsPath = "Software\\Corvane\\Verimond Server\\LoadedIMVs";

class ServerSetup {
public:
    ServerSetup();
    ~ServerSetup();
    ServerSetup(const ServerSetup&) = delete;
    ServerSetup& operator=(const ServerSetup&) = delete;

    // A new certificate and a free port in the product key; returns the port.
    uint16_t ConfigureListener();
    void AddAppliance();
    // Registers the plug-in file under the IF-IMV key as the IMV name.
    void RegisterImv(const std::string& name, const std::string& pluginPath);

    // The certificate alone, for clients to trust.
    std::string certificate() const { return folder / "certificate.pem"; }

    TempFolder folder;
};

// A loopback port that nothing else is given while this test process runs.
uint16_t FreePort();
// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool PortAccepts(uint16_t port);

bool KeyExists(const std::string& path);
// Writes a REG_DWORD under HKEY_LOCAL_MACHINE, creating the key.
void WriteDword(const std::string& keyPath, const char* name, uint32_t value);
uint32_t StoredVersionListNumber();

// What curl received for a POST of the envelope file over HTTPS, with the appliance's
// credentials, or its error text.
std::string PostOverHttps(uint16_t port, const std::string& certificate, const std::string& envelopeFile);
