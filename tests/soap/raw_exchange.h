// Raw HTTP exchanges with the generated service: requests built by hand, served by soap_serve
// over a socketpair as one connection of the server, and the answers taken apart.
#pragma once

#include <ostream>
#include <string>

enum class SoapVersion { Soap11, Soap12 };

// The version's name in test names and messages.
void PrintTo(SoapVersion version, std::ostream* out);

// A request envelope declaring the service prefixes, with body as the content of its Body.
std::string requestEnvelope(const std::string& body, SoapVersion version = SoapVersion::Soap11);

// An HTTP POST carrying the envelope.
std::string httpPost(const std::string& envelope, SoapVersion version = SoapVersion::Soap11);

// Sends the requests on one keep-alive connection of the server and returns everything the
// server wrote until the given number of answers is complete or it closed the connection.
std::string serveConnection(const std::string& requests, int answers = 1);

// Writes all of bytes to a connected socket, or as much as it takes.
void writeAll(int socket, const std::string& bytes);

// Reads from a connected socket until the given number of HTTP answers is complete or the
// server closed the connection (each read bounded by a time-out); everything read.
std::string readAnswers(int socket, int answers);

struct HttpAnswer {
    int status = 0;
    std::string head;
    std::string envelope;
};

// The first HTTP answer in what the server wrote; status 0 when there is none.
HttpAnswer firstAnswer(const std::string& written);

// The content of the envelope's Body element.
std::string bodyOf(const std::string& envelope);
