#include "soap/request_guard.h"

#include "soap/client_check.h"

#include <stdsoap2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char kGuardId[] = "verimond-request-guard";
constexpr int kBadRequest = 400;
constexpr int kClientRefused = 401;
constexpr int kRequestTooLarge = 413;
constexpr int kServerError = 500;

// Where the scan of the XML text stands: in text, just after '<', in a start tag, in a quoted
// attribute value, or in other markup (end tags, comments, declarations) up to its '>'.
enum class Markup { Text, TagOpen, StartTag, Quoted, Other };

struct RequestGuard {
    RequestBounds bounds{};
    int (*parseHead)(struct soap*) = nullptr;  // the runtime's own HTTP head parser
    int (*parseHeaderLine)(struct soap*, const char*, const char*) = nullptr;  // and its header line parser
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;  // the runtime's own socket read
    // Bytes read past the end of the current request: the start of the next ones, which the
    // runtime would drop (it cuts its buffer at the body's length and sends from the same buffer).
    std::string ahead;
    uint64_t bytes = 0;   // read of the current request
    bool begun = false;   // a byte other than a blank of the current request was read
    bool headRead = false;
    bool continueExpected = false;  // the head asked for "100 Continue"
    Markup markup = Markup::Text;
    char quote = 0;
    bool nameMayStart = false;  // after a blank or a quoted value in a start tag
    uint32_t attributes = 0;    // of the start tag being read

    // False once the start tag being read has more attributes than the bound.
    bool scan(const char* data, size_t length);
    // The next request is read and scanned afresh.
    void restart();
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool RequestGuard::scan(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        switch (markup) {
        case Markup::Text:
            if (c == '<')
                markup = Markup::TagOpen;
            break;
        case Markup::TagOpen:
            markup = c == '/' || c == '!' || c == '?' ? Markup::Other : Markup::StartTag;
            attributes = 0;
            nameMayStart = false;
            break;
        case Markup::StartTag:
            // Each name after the element's own is an attribute, with a value or without one.
            if (isBlank(c)) {
                nameMayStart = true;
                break;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                markup = Markup::Quoted;
            } else if (c == '>') {
                markup = Markup::Text;
            } else if (nameMayStart && c != '=' && c != '/' && ++attributes > bounds.elementAttributes) {
                return false;
            }
            nameMayStart = false;
            break;
        case Markup::Quoted:
            if (c == quote) {
                markup = Markup::StartTag;
                nameMayStart = true;
            }
            break;
        case Markup::Other:
            if (c == '>')
                markup = Markup::Text;
            break;
        }
    }
    return true;
}

void RequestGuard::restart()
{
    bytes = 0;
    begun = false;
    headRead = false;
    markup = Markup::Text;
    nameMayStart = false;
}

RequestGuard* guardOf(struct soap* soap)
{
    return static_cast<RequestGuard*>(soap_lookup_plugin(soap, kGuardId));
}

// Keeps the unread bytes of the buffer from the offset on for the next request.
void keepAhead(struct soap* soap, RequestGuard* guard, size_t from)
{
    if (from < soap->buflen)
        guard->ahead.insert(0, soap->buf + from, soap->buflen - from);
    soap->buflen = from;
    if (soap->bufidx > from)
        soap->bufidx = from;
}

// The socket read: the bytes kept ahead first.
size_t receiveKeptFirst(struct soap* soap, char* buffer, size_t size)
{
    RequestGuard* guard = guardOf(soap);
    if (guard->ahead.empty())
        return guard->receive(soap, buffer, size);
    const size_t count = std::min(size, guard->ahead.size());
    std::memcpy(buffer, guard->ahead.data(), count);
    guard->ahead.erase(0, count);
    return count;
}

// The HTTP head is read. A GET is refused before its body; every other request passes the client
// check before its body is read. The body is then counted and scanned from its start: the
// runtime hands it over once more after the head.
int parseHeadThenCheckClient(struct soap* soap)
{
    RequestGuard* guard = guardOf(soap);
    guard->continueExpected = false;
    if (const int result = guard->parseHead(soap); result != SOAP_OK)
        return result;
    if (soap->status == SOAP_GET)
        return soap->error = kServerError;
    if (!AuthenticateConnection(soap))
        return soap->error = kClientRefused;
    if (guard->continueExpected &&
        ((soap->error = soap->fposthdr(soap, "HTTP/1.1 100 Continue", nullptr)) != SOAP_OK ||
         (soap->error = soap->fposthdr(soap, nullptr, nullptr)) != SOAP_OK))
        return soap->error;
    guard->restart();
    guard->begun = guard->headRead = true;
    // The runtime drops what a client sent after a chunked body: the answer closes the connection,
    // so the client sends the rest again.
    if ((soap->imode & SOAP_IO) == SOAP_IO_CHUNK)
        soap->keep_alive = 0;
    // A body of known length that the buffer holds whole: what follows it is the next request.
    else if (soap->length > 0 && soap->buflen - soap->bufidx > soap->length)
        keepAhead(soap, guard, soap->bufidx + static_cast<size_t>(soap->length));
    return SOAP_OK;
}

// Each header line of the head. The runtime would answer "Expect: 100-continue" at once, asking
// for the body before the client check: that answer waits for the check.
int parseHeaderLineWithoutContinue(struct soap* soap, const char* key, const char* value)
{
    RequestGuard* guard = guardOf(soap);
    if (soap_tag_cmp(key, "Expect") == 0 && value != nullptr && soap_tag_cmp(value, "100-continue") == 0) {
        guard->continueExpected = true;
        return SOAP_OK;
    }
    return guard->parseHeaderLine(soap, key, value);
}

// Every block of the request as read (inflated when the body is compressed). A request must begin
// with an HTTP head: what the runtime would take without one would reach no client check before
// it is parsed whole.
int boundRequest(struct soap* soap, const char* data, size_t length)
{
    RequestGuard* guard = guardOf(soap);
    if (!guard->begun) {
        const char* end = data + length;
        const char* first = std::find_if(data, end, [](char c) { return !isBlank(c); });
        if (first != end) {
            if (!isAsciiLetter(*first))
                return kBadRequest;
            guard->begun = true;
        }
    }
    guard->bytes += length;
    if (guard->bytes > guard->bounds.requestBytes)
        return kRequestTooLarge;
    if (guard->headRead && !guard->scan(data, length))
        return SOAP_OCCURS;
    return SOAP_OK;
}

// The request was read to its end: the next one is counted afresh, from what was read past it.
int endRequest(struct soap* soap)
{
    RequestGuard* guard = guardOf(soap);
    keepAhead(soap, guard, soap->bufidx);
    guard->restart();
    return SOAP_OK;
}

// The service's own fault codes and strings where the runtime's differ.
void setFaultText(struct soap* soap, const char** code, const char** text)
{
    switch (soap->error) {
    case SOAP_VERSIONMISMATCH:
        if (soap->version != 2)
            *code = "SOAP-ENV:VersionMismatch";
        *text = "SOAP version mismatch or invalid SOAP message";
        break;
    case kClientRefused:
        *text = "HTTP Error: 401 Unauthorized";
        break;
    case kServerError:
        if (soap->status == SOAP_GET)
            *text = "HTTP GET method not implemented";
        break;
    case SOAP_MUSTUNDERSTAND:
        if (soap->version != 2)
            *code = "SOAP-ENV:MustUnderstand";
        std::snprintf(soap->msgbuf, sizeof soap->msgbuf,
                      "The data in element '%s' must be understood but cannot be handled", soap->tag);
        *text = soap->msgbuf;
        break;
    default:
        break;
    }
}

void deleteGuard(struct soap* /*soap*/, struct soap_plugin* plugin)
{
    delete static_cast<RequestGuard*>(plugin->data);
}

// The runtime deletes a plug-in's data with a copied context (every connection's) only when the
// plug-in can copy it: each context then owns a guard of its own.
int copyGuard(struct soap* /*soap*/, struct soap_plugin* copy, struct soap_plugin* original)
{
    copy->data = new (std::nothrow) RequestGuard(*static_cast<const RequestGuard*>(original->data));
    return copy->data == nullptr ? SOAP_EOM : SOAP_OK;
}

int createGuard(struct soap* soap, struct soap_plugin* plugin, void* bounds)
{
    auto* guard = new (std::nothrow) RequestGuard;
    if (guard == nullptr)
        return SOAP_EOM;
    guard->bounds = *static_cast<const RequestBounds*>(bounds);
    guard->parseHead = soap->fparse;
    guard->parseHeaderLine = soap->fparsehdr;
    guard->receive = soap->frecv;
    plugin->id = kGuardId;
    plugin->data = guard;
    plugin->fcopy = copyGuard;
    plugin->fdelete = deleteGuard;
    soap->fparse = parseHeadThenCheckClient;
    soap->fparsehdr = parseHeaderLineWithoutContinue;
    soap->frecv = receiveKeptFirst;
    soap->fpreparerecv = boundRequest;
    soap->fpreparefinalrecv = endRequest;
    soap->fseterror = setFaultText;
    return SOAP_OK;
}

}  // namespace

int GuardSoapRequests(struct soap* connection, const RequestBounds& bounds)
{
    return soap_register_plugin_arg(connection, createGuard, const_cast<RequestBounds*>(&bounds));
}
