#include "soap/soap_dispatch.h"

#include "soap/request_guard.h"
#include "soap/soap_limits.h"
#include "soap/soapH.h"

namespace {

// Requests served on one kept-alive connection; the last one's response closes it.
constexpr int kRequestsPerConnection = 100;

// One request, from its HTTP head to its response or fault: false when the connection ends.
bool ServeOneRequest(struct soap* connection)
{
    if (connection->keep_alive > 0 && connection->max_keep_alive > 0)
        connection->keep_alive--;
    if (soap_begin_serve(connection) != SOAP_OK) {
        // XML or text without a SOAP envelope: the runtime stops with the HTTP method as the
        // error, as if the request had been handled, and the connection would fall out of step.
        if (connection->error >= SOAP_POST && connection->version == 0) {
            connection->error = SOAP_VERSIONMISMATCH;
            soap_send_fault(connection);
            return false;
        }
        return connection->error >= SOAP_STOP;
    }
    const int served = soap_serve_request(connection);
    // Only an element that names no operation is answered before a serve routine ran.
    if (connection->error != SOAP_NO_METHOD)
        MarkServeRoutineRun(connection);
    if (served != SOAP_OK && connection->error != SOAP_OK && connection->error < SOAP_STOP) {
        soap_send_fault(connection);
        return false;
    }
    return true;
}

}  // namespace

int ServeSoapConnection(struct soap* connection, std::chrono::steady_clock::time_point acceptedAt,
                        const std::function<bool()>& proved)
{
    const SoapLimits limits = CurrentSoapLimits();
    if (GuardSoapRequests(connection, limits, acceptedAt + std::chrono::seconds(limits.unprovenSeconds), proved) !=
        SOAP_OK)
        return connection->error = SOAP_EOM;
    // The first request is served before the count-down starts.
    connection->max_keep_alive = kRequestsPerConnection - 1;
    connection->keep_alive = connection->max_keep_alive + 1;
    for (;;) {
        const bool more = ServeOneRequest(connection);
        const int error = connection->error;
        // The answered request's data goes, and with it its share of the memory budget.
        soap_destroy(connection);
        soap_end(connection);
        ReleaseRequestMemory(connection);
        if (!more) {
            CloseAfterLingering(connection);
            return error;
        }
        if (!connection->keep_alive)
            return SOAP_OK;
    }
}
