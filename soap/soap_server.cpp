// The SOAP server singleton and the module functions of the service host and the watcher.
#include "soap/soap_server.h"

#include "engine/tnc_ifimv.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/registry_settings.h"
#include "foundation/server_log.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "soap/client_refusals.h"
#include "soap/log_soap_fault.h"
#include "soap/soap_limits.h"
#include "soap/tls_library.h"
#include "soap/vmd_soap_server.h"

#include <openssl/crypto.h>

#include <memory>
#include <new>

constinit qlfRefPtr<VMDSoapServer> soapServerSingleton;
constinit qlfCriticalSection soapServerLock;

namespace {

// OpenSSL 3 locks internally: the table is kept for its set-up result and never registered.
std::unique_ptr<qlfCriticalSection[]> sslLockTable;

struct SoapServerSettings {
    qlfDumbStringImp<char> certificateFile;
    qlfSecureArray<char> password;  // the text and its NUL, or empty when it could not be read
    uint32_t port = 0;

    bool listenerWanted() const { return certificateFile.getLength() != 0 && port != 0; }
};

// The registry's values as read, the path without its leading blanks; the result of the read
// is not used (what could be read is).
SoapServerSettings ReadSettings()
{
    SoapServerSettings settings;
    ReadSoapServerSettings(settings.certificateFile, settings.password, settings.port);
    const char* path = settings.certificateFile.c_str();
    uint32_t blanks = 0;
    while (path[blanks] == ' ')
        ++blanks;
    if (blanks != 0)
        settings.certificateFile.assign(path + blanks, settings.certificateFile.getLength() - blanks);
    return settings;
}

// Replaces the singleton's server (without stopping it) by a new one and starts it.
uint32_t StartNewServer(const SoapServerSettings& settings)
{
    soapServerSingleton.reset(new VMDSoapServer(settings.certificateFile, settings.password, settings.port));
    return soapServerSingleton->Start();
}

}  // namespace

uint32_t StartSoapServer()
{
    qlfCriticalSectionLock guard(soapServerLock);
    // A peer that closes its side first must fail a write, not end the process.
    StartSockets();
    InitTlsLibrary();
    if (SetupSslThreadLocks() != 0) {
        WriteLog(kSoapLogTag, 1, "Cannot setup thread mutex");
        return TNC_RESULT_FATAL;
    }
    const SoapServerSettings settings = ReadSettings();
    if (!settings.listenerWanted())
        return TNC_RESULT_SUCCESS;
    return StartNewServer(settings);
}

uint32_t ReconfigureSoapServer()
{
    qlfCriticalSectionLock guard(soapServerLock);
    const SoapServerSettings settings = ReadSettings();
    if (soapServerSingleton &&
        soapServerSingleton->HasSameSettings(settings.certificateFile, settings.password, settings.port)) {
        // What the listener waits for may have been mended meanwhile: a file, a port.
        soapServerSingleton->RetryNow();
        return TNC_RESULT_SUCCESS;
    }
    ShutdownSoapServer();
    if (!settings.listenerWanted())
        return TNC_RESULT_SUCCESS;
    return StartNewServer(settings);
}

void ShutdownSoapServer()
{
    if (!soapServerSingleton)
        return;
    soapServerSingleton->Stop();
    const SoapLimits limits = CurrentSoapLimits();
    for (uint32_t poll = 0; poll < limits.shutdownPolls && soapServerSingleton->IsRunning(); ++poll)
        Sleep(limits.shutdownPollMilliseconds);
    soapServerSingleton.reset();
}

uint32_t StopSoapServer()
{
    qlfCriticalSectionLock guard(soapServerLock);
    if (soapServerSingleton)
        soapServerSingleton->Stop();
    return TNC_RESULT_SUCCESS;
}

bool IsSoapServerRunning()
{
    qlfCriticalSectionLock guard(soapServerLock);
    if (soapServerSingleton) {
        if (soapServerSingleton->IsRunning()) {
            WriteLog(kSoapLogTag, 10, "- VMDSoapServer_Running -");
            return true;
        }
        soapServerSingleton.reset();
        CleanupSslThreadLocks();
    }
    // Nothing is refused any more: the counts folded so far are logged before the log closes.
    clientRefusals.WriteSummaries();
    return false;
}

int SetupSslThreadLocks()
{
    if (!sslLockTable)
        sslLockTable.reset(new (std::nothrow) qlfCriticalSection[CRYPTO_num_locks()]);
    return sslLockTable ? 0 : 1;
}

void CleanupSslThreadLocks()
{
    sslLockTable.reset();
}
