#include "soap/soap_dispatch.h"

#include "soap/soapH.h"

namespace {

// Requests served on one kept-alive connection; the last one's response closes it.
constexpr int RequestsPerConnection = 100;

}  // namespace

int ServeSoapConnection(struct soap* connection)
{
    // The 2.8 runtime's loop serves one request more than its maximum: the first request is
    // served before the count-down starts.
    connection->max_keep_alive = RequestsPerConnection - 1;
    return soap_serve(connection);
}
