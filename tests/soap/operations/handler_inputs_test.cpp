// The handlers called directly on a context whose connection passed the client check: request
// blobs as the runtime may hand them over, and the reply copied into the context.
#include "soap/soapH.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"
#include "tests/soap/operations/handshake_payloads.h"
#include "tests/soap/soap_context.h"

#include <gtest/gtest.h>

namespace {

xsd__base64Binary BlobOf(Bytes& bytes, int size)
{
    xsd__base64Binary blob;
    blob.__ptr = bytes.data();
    blob.__size = size;
    return blob;
}

Bytes BytesOf(const xsd__base64Binary& blob)
{
    return blob.__ptr == nullptr ? Bytes{} : Bytes(blob.__ptr, blob.__ptr + blob.__size);
}

class HandlerInputs : public PluginEngineFixture {
protected:
    void SetUp() override
    {
        imvs.Install("scanner", kScannerMode);
        ASSERT_EQ(0u, StartEngine());
        // The mark the client check leaves on a connection it accepted.
        context->user = context.get();
    }

    SoapContext context = newSoapContext();
};

TEST_F(HandlerInputs, NegativeBlobSize_ReadsAsEmpty)
{
    Bytes information = kOneImvOneRule;
    Bytes batch = kHelloBatch;
    ns__BeginHandshakeResponse response;
    ASSERT_EQ(SOAP_OK, ns__BeginHandshake(context.get(), 1, nullptr, nullptr,
                                          BlobOf(information, static_cast<int>(information.size())),
                                          BlobOf(batch, -1), &response));

    EXPECT_EQ(0u, response.nTncResult);
    EXPECT_EQ(1u, response.nConnectionID);
    // No message reached the scanner: it was asked for its recommendation at once.
    EXPECT_TRUE(imvs.CallsOf("scanner", "ReceiveMessage").empty());
    EXPECT_EQ(BytesOf(response.strBinaryVerimondServerResponse), ResultOfRule42(2, 1));
}

TEST_F(HandlerInputs, NegativeImvInformationSize_IsRefusedAsNoImvs)
{
    Bytes information = kOneImvOneRule;
    Bytes batch = kHelloBatch;
    ns__BeginHandshakeResponse response;
    ASSERT_EQ(SOAP_OK, ns__BeginHandshake(context.get(), 1, nullptr, nullptr, BlobOf(information, INT32_MIN),
                                          BlobOf(batch, static_cast<int>(batch.size())), &response));

    // Empty IMV information: the same answer as a request without it.
    ns__BeginHandshakeResponse without;
    ASSERT_EQ(SOAP_OK, ns__BeginHandshake(context.get(), 1, nullptr, nullptr, xsd__base64Binary{},
                                          BlobOf(batch, static_cast<int>(batch.size())), &without));
    EXPECT_EQ(response.nTncResult, without.nTncResult);
    EXPECT_EQ(BytesOf(response.strBinaryVerimondServerResponse), BytesOf(without.strBinaryVerimondServerResponse));
}

}  // namespace
