// Requests built by hand for the front end's checks: HTTP heads, Basic credentials, gzip bodies
// and padded envelopes.
#pragma once

#include "tests/soap/operations/loopback_service.h"
#include "tests/soap/raw_exchange.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>

// An HTTP head announcing a body of that many bytes, with the extra header lines.
inline std::string PostHead(uint64_t bodyBytes, const std::string& extra = "")
{
    return "POST /verimond HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n" + extra +
           "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
}

// The "Authorization: Basic" header line for the appliance with the secret.
inline std::string Credentials(const std::string& secret)
{
    return withBasicCredentials("X\r\n", "appliance", secret).substr(3);
}

// A gzip stream of the text.
inline std::string Gzipped(const std::string& text)
{
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY));
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The envelope with its body element padded by whitespace to about that many bytes.
inline std::string PaddedEnvelope(size_t bytes, SoapVersion version = SoapVersion::Soap11)
{
    return requestEnvelope("<ns:GetImvInfo>" + std::string(bytes, ' ') + "</ns:GetImvInfo>", version);
}
