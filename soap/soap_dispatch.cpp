#include "soap/soap_dispatch.h"

#include "soap/soapH.h"

int ServeSoapConnection(struct soap* connection)
{
    // The runtime's default budget, set here so that the loop never depends on another default.
    connection->max_keep_alive = SOAP_MAXKEEPALIVE;
    return soap_serve(connection);
}
