// Stand-in handlers for the four operations: they record what the schema code handed them and
// answer with the response the test set up.
#pragma once

#include "soap/soapH.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct StubImv {
    uint32_t state = 0;
    uint32_t id = 0;
    std::string name;
    std::string path;
    std::string description;
    int32_t flags = 0;
    std::vector<uint32_t> messageTypes;
    bool messageTypesAbsent = false;  // leaves the list's pointer null
};

struct ServiceStub {
    // The answer, set by the test.
    int result = SOAP_OK;
    uint32_t tncResult = 0;
    uint32_t version = 0;
    uint32_t connectionId = 0;
    std::optional<Bytes> reply;                // nullopt leaves the reply absent
    std::optional<std::vector<StubImv>> imvs;  // nullopt leaves the IMV array absent

    // The request, recorded by the handlers in member order.
    int calls = 0;
    std::string operation;
    std::vector<uint32_t> numbers;
    std::vector<std::optional<std::string>> texts;  // nullopt: a null string
    std::vector<std::optional<Bytes>> blobs;        // nullopt: a null pointer
};

// Reset it before each request.
extern ServiceStub serviceStub;
