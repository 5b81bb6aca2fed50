// The size and count limits of the HTTPS front end at the figures the server runs with, each at
// its bound and just past it: the header lines of a request together, one header line, a request
// after inflating (announced, and inflated from gzip), the attributes of one element, and the
// memory that the requests in flight may hold together.
#include "soap/request_memory_budget.h"
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The figures as the README gives them.
constexpr size_t kHeadBound = 64 << 10;
constexpr size_t kLineBound = 8 << 10;  // with its CRLF: the runtime's line buffer
constexpr uint64_t kRequestBound = 96u << 20;
constexpr uint32_t kAttributeBound = 256;
constexpr uint64_t kMemoryBudget = 256u << 20;

// What a request of that many bytes holds of the memory budget: 2.25 times its size, rounded down.
constexpr uint64_t ShareOf(uint64_t requestBytes)
{
    return requestBytes * 9 / 4;
}

const std::string kGetImvInfo = requestEnvelope("<ns:GetImvInfo/>");
// The fixture's appliance secret.
constexpr const char* kSecret = "appliance secret";

size_t HeadBytes(const std::string& request)
{
    return request.find("\r\n\r\n") + 4;
}

// A header line of that many bytes with its CRLF, at least 12.
std::string FillerLine(size_t bytes)
{
    return "X-Filler: " + std::string(bytes - 12, 'f') + "\r\n";
}

// The request with the header line after its request line.
std::string WithHeaderLine(const std::string& request, const std::string& line)
{
    const size_t lineEnd = request.find("\r\n") + 2;
    return request.substr(0, lineEnd) + line + request.substr(lineEnd);
}

// The request with filler lines, each well within the line buffer, until its head with its blank
// line is that many bytes.
std::string WithHeadOf(std::string request, size_t headBytes)
{
    while (HeadBytes(request) < headBytes) {
        const size_t missing = headBytes - HeadBytes(request);
        request = WithHeaderLine(request, FillerLine(missing > 8000 ? 4000 : missing));
    }
    return request;
}

std::string AuthorizedGetImvInfo()
{
    return withBasicCredentials(postOf(kGetImvInfo), "appliance", kSecret);
}

// A head that asks for "100 Continue" before its body, announcing a body that makes the request
// that many bytes with its head.
std::string AskingHead(uint64_t requestBytes)
{
    const std::string extra = Credentials(kSecret) + "Expect: 100-continue\r\n";
    // The length has as many digits as the request's size.
    const std::string head = PostHead(requestBytes - PostHead(requestBytes, extra).size(), extra);
    EXPECT_EQ(requestBytes, head.size() + std::stoull(head.substr(head.find("Content-Length: ") + 16)));
    return head;
}

// A gzip stream of a GetImvInfo envelope padded with blanks to that many bytes, deflated block by
// block so that the envelope is never held whole.
std::string GzippedPaddedEnvelope(uint64_t bytes)
{
    const std::string empty = PaddedEnvelope(0);
    const size_t padAt = empty.find("</ns:GetImvInfo>");
    const std::string blanks(1 << 20, ' ');
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY));
    std::string out;
    const auto deflateSome = [&](const char* data, size_t size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        do {
            char buffer[16 << 10];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    deflateSome(empty.data(), padAt, Z_NO_FLUSH);
    for (uint64_t left = bytes - empty.size(); left > 0;) {
        const size_t block = static_cast<size_t>(std::min<uint64_t>(left, blanks.size()));
        deflateSome(blanks.data(), block, Z_NO_FLUSH);
        left -= block;
    }
    deflateSome(empty.data() + padAt, empty.size() - padAt, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A gzip request that is that many bytes with its head after inflating; its head of 1 KiB.
std::string GzipRequestOf(uint64_t requestBytes)
{
    constexpr size_t kHead = 1 << 10;
    const std::string body = GzippedPaddedEnvelope(requestBytes - kHead);
    return WithHeadOf(PostHead(body.size(), Credentials(kSecret) + "Content-Encoding: gzip\r\n"), kHead) +
           body;
}

std::string WithAttributes(uint32_t count)
{
    std::string attributes;
    for (uint32_t i = 0; i < count; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    return withBasicCredentials(postOf(requestEnvelope("<ns:GetImvInfo" + attributes + "/>")), "appliance", kSecret);
}

class DefaultLimits : public ListenerFixture {
protected:
    void SetUp() override
    {
        ListenerFixture::SetUp();
        // A request's share returns once its connection has ended.
        ASSERT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
        ListenWith([](SoapLimits&) {});
    }
};

struct BoundCase {
    const char* name;
    std::string (*request)();
    int status;  // 100: the body is asked for
};

void PrintTo(const BoundCase& row, std::ostream* out)
{
    *out << row.name;
}

class OneRequest : public DefaultLimits, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(OneRequest, IsServedAtTheBound_AndRefusedJustPastIt)
{
    const BoundCase& row = GetParam();
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const HttpAnswer answer = firstAnswer(client.exchange(row.request()));
    EXPECT_EQ(row.status, answer.status) << answer.head;
    if (row.status >= 400) {
        EXPECT_NE(std::string::npos, answer.head.find("\r\nConnection: close")) << answer.head;
        EXPECT_TRUE(client.closedByServer());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, OneRequest,
    ::testing::Values(
        BoundCase{"HeadAtItsBound", [] { return WithHeadOf(AuthorizedGetImvInfo(), kHeadBound); }, 200},
        BoundCase{"HeadOneByteOver", [] { return WithHeadOf(AuthorizedGetImvInfo(), kHeadBound + 1); }, 431},
        BoundCase{"LineAtItsBound", [] { return WithHeaderLine(AuthorizedGetImvInfo(), FillerLine(kLineBound)); },
                  200},
        BoundCase{"LineOneByteOver",
                  [] { return WithHeaderLine(AuthorizedGetImvInfo(), FillerLine(kLineBound + 1)); }, 431},
        BoundCase{"AnnouncedRequestAtItsBound", [] { return AskingHead(kRequestBound); }, 100},
        BoundCase{"AnnouncedRequestOneByteOver", [] { return AskingHead(kRequestBound + 1); }, 413},
        BoundCase{"GzipRequestAtItsBound", [] { return GzipRequestOf(kRequestBound); }, 200},
        BoundCase{"GzipRequestOneByteOver", [] { return GzipRequestOf(kRequestBound + 1); }, 413},
        BoundCase{"AttributesAtTheirBound", [] { return WithAttributes(kAttributeBound); }, 200},
        BoundCase{"AttributesOneOver", [] { return WithAttributes(kAttributeBound + 1); }, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests that ask first reserve their shares from their heads and hold them while they wait for
// their bodies. Three sizes whose shares, 226492411 + 20971518 + 20971527 bytes, fill the budget
// exactly; two cannot, as a share is 0, 2, 4 or 6 more than a multiple of 9 and the budget 7 more.
constexpr uint64_t kLargest = kRequestBound - 2;
constexpr uint64_t kSecond = 9320675;
constexpr uint64_t kLast = 9320679;
static_assert(ShareOf(kLargest) + ShareOf(kSecond) + ShareOf(kLast) == kMemoryBudget);

TEST_F(DefaultLimits, RequestsWhoseSharesFillTheMemoryBudgetExactly_AreAdmitted_OneByteMoreGets503)
{
    std::vector<std::unique_ptr<TlsClient>> waiting;
    const auto ask = [&](uint64_t requestBytes) {
        waiting.push_back(std::make_unique<TlsClient>(port));
        EXPECT_TRUE(waiting.back()->isConnected());
        return firstAnswer(waiting.back()->exchange(AskingHead(requestBytes)));
    };
    ASSERT_EQ(100, ask(kLargest).status);
    ASSERT_EQ(100, ask(kSecond).status);
    const HttpAnswer busy = ask(kLast + 1);
    EXPECT_EQ(503, busy.status) << busy.head;
    EXPECT_NE(std::string::npos, busy.head.find("\r\nRetry-After: 1")) << busy.head;
    EXPECT_TRUE(waiting.back()->closedByServer());
    EXPECT_EQ(100, ask(kLast).status);
    EXPECT_EQ(kMemoryBudget, requestMemoryBudget.Held());
}

}  // namespace
