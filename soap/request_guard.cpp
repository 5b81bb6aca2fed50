#include "soap/request_guard.h"

#include "platform/string_compare.h"
#include "soap/client_check.h"
#include "soap/client_refusals.h"
#include "soap/lingering_close.h"
#include "soap/markup_scanner.h"
#include "soap/request_memory_budget.h"
#include "soap/request_stage.h"
#include "soap/soap_limits.h"

#include <openssl/evp.h>
#include <stdsoap2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGuardId[] = "verimond-request-guard";
constexpr int kBadRequest = 400;
constexpr int kRequestTooLarge = 413;
constexpr int kUriTooLong = 414;  // the runtime's answer to a request line over its buffer
constexpr int kHeadTooLarge = 431;
constexpr int kServerError = 500;
constexpr int kBusy = 503;
// A request whose length grows past its share takes at least this many more bytes of it.
constexpr uint64_t kGrowthStep = 1u << 20;

struct RequestGuard {
    SoapLimits limits{};
    Clock::time_point unprovenBy;  // when an unproven connection ends, whatever it sends
    std::function<bool()> proved;  // told of the connection's first passed check; false: it is ending
    int idleSeconds = 0;  // the receive time-out between requests
    // The runtime's own callbacks, which ours wrap.
    int (*parseHead)(struct soap*) = nullptr;
    int (*parseHeaderLine)(struct soap*, const char*, const char*) = nullptr;
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    int (*closeConnection)(struct soap*) = nullptr;
    int (*putHeaderLine)(struct soap*, const char*, const char*) = nullptr;
    // Bytes read past the end of the current request: the start of the next ones, which the
    // runtime would drop (it cuts its buffer at the body's length and sends from the same buffer).
    std::string ahead;
    MarkupScanner markup;
    bool proven = false;     // a request on the connection passed the client check
    bool literal = false;    // a serve routine ran on the connection
    bool versionSet = false; // a refusal set the SOAP version from the content type
    // Of the current request:
    RequestStage stage = RequestStage::AwaitingRequest;
    RequestStage answeredFrom = RequestStage::AwaitingRequest;  // the stage its answer began in
    uint64_t bytes = 0;      // read: its head, then its body from its start
    uint64_t headBytes = 0;  // once its head is read
    uint64_t reserved = 0;   // of the memory budget
    uint64_t lingerBytes = 0;  // what a lingering close drops at most
    bool headCutShort = false;      // its head ended by end of input or a time-out: no request at all
    bool continueExpected = false;  // the head asked for "100 Continue"
    bool encodedFault = false;      // the fault being written carries the SOAP 1.1 encoding style
    bool retryAfter = false;        // the answer being written says when to ask again

    void restart()
    {
        stage = answeredFrom = RequestStage::AwaitingRequest;
        bytes = headBytes = 0;
        markup.Restart();
        headCutShort = continueExpected = encodedFault = retryAfter = false;
    }

    // Answered before it was read to its end: the client may still be sending it.
    bool answeredEarly() const
    {
        return answeredFrom > RequestStage::AwaitingRequest && answeredFrom < RequestStage::Dispatch;
    }
};

RequestGuard* GuardOf(struct soap* soap)
{
    return static_cast<RequestGuard*>(soap_lookup_plugin(soap, kGuardId));
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keeps the unread bytes of the buffer from the offset on for the next request.
void KeepAhead(struct soap* soap, RequestGuard* guard, size_t from)
{
    if (from < soap->buflen)
        guard->ahead.insert(0, soap->buf + from, soap->buflen - from);
    soap->buflen = from;
    if (soap->bufidx > from)
        soap->bufidx = from;
}

// The receive time-out for a wait that must end by the deadline: false when it has passed.
bool ReceiveBy(struct soap* soap, const RequestGuard* guard, Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    if (guard->idleSeconds <= 0 || left < std::chrono::seconds(guard->idleSeconds))
        soap->recv_timeout = -static_cast<int>(left.count());
    return true;
}

// The socket read: the bytes kept ahead first. An unproven connection reads nothing past its
// deadline.
size_t ReceiveKeptFirst(struct soap* soap, char* buffer, size_t size)
{
    RequestGuard* guard = GuardOf(soap);
    if (!guard->ahead.empty()) {
        const size_t count = std::min(size, guard->ahead.size());
        std::memcpy(buffer, guard->ahead.data(), count);
        guard->ahead.erase(0, count);
        return count;
    }
    const size_t count =
        !guard->proven && !ReceiveBy(soap, guard, guard->unprovenBy) ? 0 : guard->receive(soap, buffer, size);
    // The runtime would take what came of the head as all of it.
    if (count == 0 && guard->stage == RequestStage::Head)
        guard->headCutShort = true;
    return count;
}

void ReleaseShare(RequestGuard* guard)
{
    requestMemoryBudget.Release(guard->reserved);
    guard->reserved = 0;
}

// The request's head with that many bytes of its body, within the request bound (before the head
// is read, its bytes so far).
bool WithinRequestBound(const RequestGuard* guard, uint64_t bodyBytes)
{
    const uint64_t bound = guard->limits.requestBytes;
    return guard->headBytes <= bound && bodyBytes <= bound - guard->headBytes;
}

// The memory budget's share for a request of that many bytes.
bool ReserveFor(RequestGuard* guard, uint64_t requestBytes)
{
    const uint64_t needed = RequestMemoryCost(requestBytes);
    if (needed <= guard->reserved)
        return true;
    const uint64_t capacity = guard->limits.requestMemoryBytes;
    uint64_t more = std::max(needed - guard->reserved, RequestMemoryCost(kGrowthStep));
    if (!requestMemoryBudget.Reserve(more, capacity)) {
        more = needed - guard->reserved;
        if (!requestMemoryBudget.Reserve(more, capacity))
            return false;
    }
    guard->reserved += more;
    return true;
}

// Answers in the request's SOAP version, which its content type tells before the body is read.
void TakeVersionFromContentType(struct soap* soap, RequestGuard* guard)
{
    static constexpr char kSoap12Type[] = "application/soap+xml";
    const char* type = soap->http_content;
    const bool soap12 = type != nullptr && StrCmpNICA(type, kSoap12Type, sizeof kSoap12Type - 1) == 0;
    soap_set_version(soap, soap12 ? 2 : 1);
    guard->versionSet = true;
}

// A request refused before it was read to its end: its answer in its SOAP version, without the
// runtime reading any more of it. The answer ends the connection, after a lingering close.
int Refuse(struct soap* soap, RequestGuard* guard, int status)
{
    guard->answeredFrom = guard->stage;
    guard->stage = RequestStage::Answer;
    soap->zlib_in = SOAP_ZLIB_NONE;
    TakeVersionFromContentType(soap, guard);
    return soap->error = status;
}

// The HTTP head is read. A head over its bound and a GET are refused before the body; every
// other request passes the client check, its size and the memory budget before its body is read.
// The body is then counted and scanned from its start: the runtime hands it over once more after
// the head.
int ParseHeadThenCheckClient(struct soap* soap)
{
    RequestGuard* guard = GuardOf(soap);
    const int result = guard->parseHead(soap);
    if (guard->headCutShort)
        return soap->error = SOAP_EOF;
    // SOAP_HDR: one header line over the runtime's buffer of 8 KiB.
    if (result == kHeadTooLarge || result == SOAP_HDR)
        return Refuse(soap, guard, kHeadTooLarge);
    if (result != SOAP_OK)
        return result;
    guard->headBytes = guard->bytes - (soap->buflen - soap->bufidx);
    if (guard->headBytes > guard->limits.headBytes)
        return Refuse(soap, guard, kHeadTooLarge);
    if (soap->status == SOAP_GET)
        return Refuse(soap, guard, kServerError);

    guard->stage = RequestStage::CredentialCheck;
    if (!AuthenticateConnection(soap)) {
        const int refused = Refuse(soap, guard, kClientRefused);
        clientRefusals.Wait(clientRefusals.Delay(ConnectionPeerAddress(soap)));
        return refused;
    }
    if (!guard->proven) {
        guard->proven = true;
        soap->recv_timeout = guard->idleSeconds;
        // Evicted while its head was read: its socket is shut down already.
        if (guard->proved && !guard->proved())
            return soap->error = SOAP_EOF;
    }

    guard->stage = RequestStage::Budget;
    const bool chunked = (soap->imode & SOAP_IO) == SOAP_IO_CHUNK;
    if (!chunked && !WithinRequestBound(guard, soap->length))
        return Refuse(soap, guard, kRequestTooLarge);
    if (!ReserveFor(guard, guard->headBytes + (chunked ? 0 : soap->length))) {
        guard->retryAfter = true;
        return Refuse(soap, guard, kBusy);
    }
    if (guard->continueExpected &&
        ((soap->error = soap->fposthdr(soap, "HTTP/1.1 100 Continue", nullptr)) != SOAP_OK ||
         (soap->error = soap->fposthdr(soap, nullptr, nullptr)) != SOAP_OK))
        return soap->error;

    guard->stage = RequestStage::Body;
    guard->bytes = 0;
    // The runtime drops what a client sent after a chunked body: the answer closes the connection,
    // so the client sends the rest again.
    if (chunked)
        soap->keep_alive = 0;
    // A body of known length that the buffer holds whole: what follows it is the next request.
    else if (soap->length > 0 && soap->buflen - soap->bufidx > soap->length)
        KeepAhead(soap, guard, soap->bufidx + static_cast<size_t>(soap->length));
    return SOAP_OK;
}

// HTTP Basic credentials, base64 of "user:password", split at the first ':' into the context's
// user name and password; none when they do not decode or hold no ':'. The runtime decodes them
// into a buffer of 2 KiB and drops the password of a longer user name.
void TakeBasicCredentials(struct soap* soap, const char* encoded)
{
    while (*encoded == ' ' || *encoded == '\t')
        ++encoded;
    size_t length = std::strlen(encoded);
    while (length > 0 && IsBlank(encoded[length - 1]))
        --length;
    auto* decoded = static_cast<unsigned char*>(soap_malloc(soap, length / 4 * 3 + 3));
    if (decoded == nullptr || length % 4 != 0)
        return;
    const int count = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded), static_cast<int>(length));
    if (count < 0)
        return;
    const size_t padding = length == 0 ? 0 : (encoded[length - 1] == '=') + (length > 1 && encoded[length - 2] == '=');
    const size_t size = static_cast<size_t>(count) - padding;
    decoded[size] = '\0';
    auto* colon = static_cast<unsigned char*>(std::memchr(decoded, ':', size));
    if (colon == nullptr)
        return;
    *colon = '\0';
    soap->userid = reinterpret_cast<const char*>(decoded);
    soap->passwd = reinterpret_cast<const char*>(colon + 1);
}

// Each header line of the head. The runtime would answer "Expect: 100-continue" at once, asking
// for the body before the client check: that answer waits for the check.
int ParseHeaderLineWithoutContinue(struct soap* soap, const char* key, const char* value)
{
    RequestGuard* guard = GuardOf(soap);
    if (soap_tag_cmp(key, "Expect") == 0 && value != nullptr && soap_tag_cmp(value, "100-continue") == 0) {
        guard->continueExpected = true;
        return SOAP_OK;
    }
    if (soap_tag_cmp(key, "Authorization") == 0 && value != nullptr && StrCmpNICA(value, "Basic ", 6) == 0) {
        TakeBasicCredentials(soap, value + 6);
        return SOAP_OK;
    }
    return guard->parseHeaderLine(soap, key, value);
}

// A request begins: it is read and checked afresh, in the namespaces of the service.
int BeginRequest(struct soap* soap)
{
    RequestGuard* guard = GuardOf(soap);
    ForgetRequestCheck(soap);
    if (guard->versionSet) {
        guard->versionSet = false;
        soap_set_namespaces(soap, soap->namespaces);
    }
    guard->restart();
    return SOAP_OK;
}

// Every block of the request as read (inflated when the body is compressed). A request must begin
// with an HTTP head: what the runtime would take without one would reach no client check before
// it is parsed whole.
int BoundRequest(struct soap* soap, const char* data, size_t length)
{
    RequestGuard* guard = GuardOf(soap);
    if (guard->stage >= RequestStage::Answer)
        return SOAP_OK;
    if (guard->stage == RequestStage::AwaitingRequest) {
        const char* end = data + length;
        const char* first = std::find_if(data, end, [](char c) { return !IsBlank(c); });
        if (first != end) {
            guard->stage = RequestStage::Head;
            if (!IsAsciiLetter(*first))
                return kBadRequest;
        }
    }
    // Every block before this one went to the head, which is not over yet.
    if (guard->stage < RequestStage::Body && guard->bytes > guard->limits.headBytes)
        return kHeadTooLarge;
    guard->bytes += length;
    if (!WithinRequestBound(guard, guard->bytes))
        return kRequestTooLarge;
    if (guard->stage < RequestStage::Body)
        return SOAP_OK;
    if (!ReserveFor(guard, guard->headBytes + guard->bytes)) {
        guard->retryAfter = true;
        return kBusy;
    }
    if (!guard->markup.Scan(data, length, guard->limits.elementAttributes))
        return SOAP_OCCURS;
    return SOAP_OK;
}

// The request was read to its end: what was read past it is the next one's.
int EndRequest(struct soap* soap)
{
    RequestGuard* guard = GuardOf(soap);
    KeepAhead(soap, guard, soap->bufidx);
    guard->stage = RequestStage::Dispatch;
    return SOAP_OK;
}

// Each line of the answer's HTTP head; a 503 says when to ask again before the head ends.
int PutHeaderLineWithRetryAfter(struct soap* soap, const char* key, const char* value)
{
    RequestGuard* guard = GuardOf(soap);
    if (key == nullptr && guard->retryAfter) {
        guard->retryAfter = false;
        if (const int result = guard->putHeaderLine(soap, "Retry-After", "1"); result != SOAP_OK)
            return result;
    }
    return guard->putHeaderLine(soap, key, value);
}

// What the client may still send of the request that was answered early: the rest of its announced
// length within the request bound, all of that bound when its length is not known.
uint64_t UnreadBytes(const struct soap* soap, const RequestGuard* guard)
{
    const uint64_t bound = guard->limits.requestBytes;
    const bool chunked = (soap->imode & SOAP_IO) == SOAP_IO_CHUNK;
    // Refused from its head, the runtime holds what came of the body in its buffer.
    const uint64_t bodyRead = guard->answeredFrom >= RequestStage::Body ? guard->bytes : soap->buflen - soap->bufidx;
    uint64_t announced = std::min<uint64_t>(soap->length, bound);
    uint64_t read = bodyRead;
    // A head cut off by its bound, or a chunked body, tells no length.
    if (guard->answeredFrom == RequestStage::Head) {
        announced = bound;
        read = guard->bytes;
    } else if (chunked) {
        announced = bound;
        read = guard->headBytes + bodyRead;
    }
    return announced > read ? announced - read : 0;
}

// The runtime closes the connection. After an answer to a request not read to its end the close
// waits for the request loop to end: the request's data goes first, then the close lingers
// (CloseAfterLingering).
int CloseUnlessLingering(struct soap* soap)
{
    RequestGuard* guard = GuardOf(soap);
    // Freeing the request's data asks for the close again.
    if (guard->stage == RequestStage::LingeringClose)
        return SOAP_OK;
    if (guard->answeredEarly() && guard->stage == RequestStage::Answer) {
        guard->stage = RequestStage::LingeringClose;
        const uint64_t unread = UnreadBytes(soap, guard);
        // TLS records add a little to each 16 KiB; the head bound leaves room for what follows.
        guard->lingerBytes = unread + unread / 512 + guard->limits.headBytes;
        return SOAP_OK;
    }
    return guard->closeConnection(soap);
}

// Before an answer is counted and written, in the stage the request has reached: a fault raised before any serve routine of the
// connection carries the runtime's default encoding style in SOAP 1.1 (the runtime drops it).
int PrepareAnswer(struct soap* soap)
{
    RequestGuard* guard = GuardOf(soap);
    if (guard->stage < RequestStage::Answer) {
        guard->answeredFrom = guard->stage;
        guard->stage = RequestStage::Answer;
    }
    // A refusal or fault needs none of what the request reserved.
    if (guard->answeredEarly())
        ReleaseShare(guard);
    if (guard->encodedFault) {
        guard->encodedFault = false;
        soap->encodingStyle = "";  // the default, written as the encoding namespace
    }
    return SOAP_OK;
}

const char* ReasonPhrase(int status)
{
    switch (status) {
    case kBadRequest:
        return "Bad Request";
    case kClientRefused:
        return "Unauthorized";
    case kRequestTooLarge:
        return "Request Entity Too Large";
    case kUriTooLong:
        return "Request-URI Too Long";
    case kHeadTooLarge:
        return "Request Header Fields Too Large";
    case kBusy:
        return "Service Unavailable";
    default:
        return nullptr;
    }
}

// The service's own fault codes and strings where the runtime's differ.
void SetFaultText(struct soap* soap, const char** code, const char** text)
{
    RequestGuard* guard = GuardOf(soap);
    guard->encodedFault = !guard->literal && soap->version == 1;
    switch (soap->error) {
    case SOAP_VERSIONMISMATCH:
        *code = "SOAP-ENV:VersionMismatch";
        *text = "SOAP version mismatch or invalid SOAP message";
        break;
    case kServerError:
        if (soap->status == SOAP_GET)
            *text = "HTTP GET method not implemented";
        break;
    case SOAP_MUSTUNDERSTAND:
        *code = "SOAP-ENV:MustUnderstand";
        std::snprintf(soap->msgbuf, sizeof soap->msgbuf,
                      "The data in element '%s' must be understood but cannot be handled", soap->tag);
        *text = soap->msgbuf;
        break;
    default:
        if (const char* phrase = ReasonPhrase(soap->error)) {
            std::snprintf(soap->msgbuf, sizeof soap->msgbuf, "HTTP Error: %d %s", soap->error, phrase);
            *text = soap->msgbuf;
        }
        break;
    }
}

void DeleteGuard(struct soap* /*soap*/, struct soap_plugin* plugin)
{
    auto* guard = static_cast<RequestGuard*>(plugin->data);
    ReleaseShare(guard);
    delete guard;
}

// The runtime deletes a plug-in's data with a copied context only when the plug-in can copy it.
// Connection contexts are not copied; a copy would hold no share of the budget.
int CopyGuard(struct soap* /*soap*/, struct soap_plugin* copy, struct soap_plugin* original)
{
    auto* guard = new (std::nothrow) RequestGuard(*static_cast<const RequestGuard*>(original->data));
    if (guard == nullptr)
        return SOAP_EOM;
    guard->reserved = 0;
    copy->data = guard;
    return SOAP_OK;
}

struct GuardSettings {
    const SoapLimits* limits;
    Clock::time_point unprovenBy;
    const std::function<bool()>* proved;
};

int CreateGuard(struct soap* soap, struct soap_plugin* plugin, void* argument)
{
    auto* guard = new (std::nothrow) RequestGuard;
    if (guard == nullptr)
        return SOAP_EOM;
    const auto* settings = static_cast<const GuardSettings*>(argument);
    guard->limits = *settings->limits;
    guard->unprovenBy = settings->unprovenBy;
    guard->proved = *settings->proved;
    guard->idleSeconds = soap->recv_timeout;
    guard->parseHead = soap->fparse;
    guard->parseHeaderLine = soap->fparsehdr;
    guard->receive = soap->frecv;
    guard->putHeaderLine = soap->fposthdr;
    guard->closeConnection = soap->fclose;
    plugin->id = kGuardId;
    plugin->data = guard;
    plugin->fcopy = CopyGuard;
    plugin->fdelete = DeleteGuard;
    soap->fparse = ParseHeadThenCheckClient;
    soap->fparsehdr = ParseHeaderLineWithoutContinue;
    soap->frecv = ReceiveKeptFirst;
    soap->fposthdr = PutHeaderLineWithRetryAfter;
    soap->fclose = CloseUnlessLingering;
    soap->fprepareinitrecv = BeginRequest;
    soap->fpreparerecv = BoundRequest;
    soap->fpreparefinalrecv = EndRequest;
    soap->fprepareinitsend = PrepareAnswer;
    soap->fseterror = SetFaultText;
    return SOAP_OK;
}

}  // namespace

int GuardSoapRequests(struct soap* connection, const SoapLimits& limits,
                      std::chrono::steady_clock::time_point unprovenBy, const std::function<bool()>& proved)
{
    GuardSettings settings{&limits, unprovenBy, &proved};
    return soap_register_plugin_arg(connection, CreateGuard, &settings);
}

void ReleaseRequestMemory(struct soap* connection)
{
    if (RequestGuard* guard = GuardOf(connection))
        ReleaseShare(guard);
}

void CloseAfterLingering(struct soap* connection)
{
    RequestGuard* guard = GuardOf(connection);
    if (guard == nullptr || guard->stage != RequestStage::LingeringClose)
        return;
    LingerBounds bounds;
    bounds.end = Clock::now() + std::chrono::seconds(guard->limits.lingerSeconds);
    // An unproven connection ends at its deadline all the same.
    if (!guard->proven)
        bounds.end = std::min(bounds.end, guard->unprovenBy);
    bounds.stall = std::chrono::seconds(guard->limits.lingerStallSeconds);
    bounds.bytes = guard->lingerBytes;
    LingerBeforeClose(connection, bounds);
    guard->stage = RequestStage::Release;
    guard->closeConnection(connection);
}

void MarkServeRoutineRun(struct soap* connection)
{
    if (RequestGuard* guard = GuardOf(connection))
        guard->literal = true;
}
