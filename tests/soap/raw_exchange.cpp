/*
 * Builds SOAP requests by hand, serves them with soap_serve on one end of a socketpair in a server
 * thread, and takes apart the bytes written back. serveConnection writes all requests, and
 * readAnswers reads until the asked number of answers is complete, counting them with
 * AnswerLength. The client end is then closed so the keep-alive server loop stops and the thread
 * can be joined. firstAnswer splits the first answer into status, head and envelope, and bodyOf
 * extracts the Body content.
 */
#include "tests/soap/raw_exchange.h"

#include "tests/soap/soap_context.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

// Bounds each client-side receive and each send and receive of the served context, so a stalled
// exchange ends the test instead of hanging it.
constexpr int kTimeoutSeconds = 10;

// The length of the HTTP answer at the start of bytes, or 0 while it is incomplete.
size_t AnswerLength(const std::string& bytes)
{
    // Example: a head whose blank line starts at offset 100 with "Content-Length: 20" is complete
    // at 100 + 4 + 20 = 124 bytes, and counts only once that many bytes have arrived.
    const size_t headEnd = bytes.find("\r\n\r\n");
    // An interim answer (1xx) has no body.
    if (headEnd != std::string::npos && bytes.rfind("HTTP/1.1 1", 0) == 0)
        return headEnd + 4;
    const size_t lengthAt = bytes.find("Content-Length: ");
    // A Content-Length found only after the head belongs to the body and is ignored. An answer
    // without one is never counted complete, so reading it continues until close or time-out.
    if (headEnd == std::string::npos || lengthAt == std::string::npos || lengthAt > headEnd)
        return 0;
    // The offset 16 skips the characters of "Content-Length: " to reach the digits.
    const size_t length = headEnd + 4 + std::strtoul(bytes.c_str() + lengthAt + 16, nullptr, 10);
    return length <= bytes.size() ? length : 0;
}

}  // namespace

void PrintTo(SoapVersion version, std::ostream* out)
{
    *out << (version == SoapVersion::Soap12 ? "Soap12" : "Soap11");
}

void writeAll(int socket, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, hence the loop. An error or zero result stops it
        // and leaves the rest unsent.
        const ssize_t written = write(socket, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

std::string readAnswers(int socket, int answers)
{
    const timeval kTimeout{kTimeoutSeconds, 0};
    // After 10 seconds without data, recv fails, which ends the loop just as a close by the server
    // does.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &kTimeout, sizeof kTimeout);
    std::string bytes;
    // Offset just past the answers already counted; AnswerLength is applied only to what follows
    // it.
    size_t complete = 0;
    char chunk[4096];
    while (answers > 0) {
        const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
        // One chunk may finish several pipelined answers, so counting repeats until the remainder
        // is incomplete.
        while (answers > 0) {
            const size_t length = AnswerLength(bytes.substr(complete));
            if (length == 0)
                break;
            complete += length;
            --answers;
        }
    }
    // Returns everything read, including any bytes beyond the last counted answer.
    return bytes;
}

std::string requestEnvelope(const std::string& body, SoapVersion version)
{
    // The version picks the envelope namespace, and the ns prefix is bound to the service
    // namespace the dispatcher recognizes.
    const char* envelopeNamespace = version == SoapVersion::Soap12 ? "http://www.w3.org/2003/05/soap-envelope"
                                                                   : "http://schemas.xmlsoap.org/soap/envelope/";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"")
        + envelopeNamespace
        + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:malvory-kmq-verimond\">"
          "<SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string httpPost(const std::string& envelope, SoapVersion version)
{
    const char* contentType =
        version == SoapVersion::Soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
    // Content-Length is the envelope's size in bytes, which the server needs to find where the
    // request ends on a kept-alive connection.
    return std::string("POST /verimond HTTP/1.1\r\nHost: localhost\r\nContent-Type: ") + contentType
        + "\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

std::string serveConnection(const std::string& requests, int answers)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return {};
    // The server side ends when the client side is closed, as with a real peer.
    std::thread server([socket = ends[0]] {
        // Keep-alive makes soap_serve go on reading further requests from the same socket after
        // each answer.
        SoapContext context = newSoapContext(SOAP_IO_KEEPALIVE);
        context->socket = socket;
        context->send_timeout = kTimeoutSeconds;
        context->recv_timeout = kTimeoutSeconds;
        soap_serve(context.get());
        soap_force_closesock(context.get());
    });
    writeAll(ends[1], requests);
    // The answer count only limits how long to wait; whatever the server wrote in that time is
    // returned.
    std::string written = readAnswers(ends[1], answers);
    close(ends[1]);
    server.join();
    return written;
}

HttpAnswer firstAnswer(const std::string& written)
{
    HttpAnswer answer;
    const size_t headEnd = written.find("\r\n\r\n");
    if (written.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return answer;
    // atoi reads the status digits after the 9 characters of "HTTP/1.1 ".
    answer.status = std::atoi(written.c_str() + 9);
    answer.head = written.substr(0, headEnd);
    const size_t lengthAt = answer.head.find("Content-Length: ");
    // Example: the blank line at offset 80 with Content-Length 30 gives the envelope bytes 84 to
    // 113. Without the header, everything after the head is taken, and substr clips a length past
    // the end.
    const size_t length = lengthAt == std::string::npos ? written.size() - headEnd - 4
                                                        : std::strtoul(answer.head.c_str() + lengthAt + 16, nullptr, 10);
    answer.envelope = written.substr(headEnd + 4, length);
    return answer;
}

std::string bodyOf(const std::string& envelope)
{
    // The Body element may carry attributes (the encoding style of an early fault).
    const size_t open = envelope.find("<SOAP-ENV:Body");
    // begin is the '>' that closes the Body start tag, so any attributes are skipped. A search
    // starting from npos also gives npos.
    const size_t begin = envelope.find('>', open);
    const size_t end = envelope.find("</SOAP-ENV:Body>");
    // Any missing marker, or a closing tag before the start tag ends, yields the empty text.
    if (open == std::string::npos || begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    return envelope.substr(begin + 1, end - begin - 1);
}
