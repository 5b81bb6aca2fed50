// The qlf exception family. Each exception carries its class name, an HRESULT and five context
// records {file, line, message}: the thrower stamps record 0, each catch site adds one.
#pragma once

#include "platform/win_types.h"

#include <cstdint>

struct qlfExceptionContext {
    char file[80] = {};
    uint32_t line = 0;
    char message[320] = {};
};

class qlfException {
public:
    static constexpr uint32_t kLevelCount = 5;
    // As a record index: the record at the current level.
    static constexpr uint32_t kCurrentLevel = 0xFFFFFFFFu;

    qlfException();
    qlfException(const qlfException&) = default;
    qlfException& operator=(const qlfException&) = default;
    virtual ~qlfException() = default;

    // Texts are cut to their fields; an index above 4 is ignored.
    void setLine(uint32_t line, uint32_t index = kCurrentLevel);
    void setFile(const char* file, uint32_t index = kCurrentLevel);
    void setMessage(const char* message, uint32_t index = kCurrentLevel);
    // Opens the next record; false (and no change) when the last one is already in use.
    bool pushLevel();

    // What a catch site reports in place of E_FAIL.
    virtual HRESULT defaultHResult() const { return E_FAIL; }

    const char* getTypeName() const { return typeName; }
    HRESULT getHResult() const { return hr; }
    uint32_t getLevel() const { return level; }
    const qlfExceptionContext& getRecord(uint32_t index) const { return records[index]; }

protected:
    void setTypeName(const char* name);

private:
    char typeName[80] = {};
    HRESULT hr = E_FAIL;
    uint32_t level = 0;
    qlfExceptionContext records[kLevelCount];
};

class qlfRunTimeException : public qlfException {
public:
    explicit qlfRunTimeException(const char* message);

protected:
    qlfRunTimeException() = default;
    // The class's own name, then the message into the current record.
    void setNameAndMessage(const char* typeName, const char* message);
};

class qlfRangeException : public qlfRunTimeException {
public:
    explicit qlfRangeException(const char* message);
    HRESULT defaultHResult() const override { return E_INVALIDARG; }
};

class qlfSystemException : public qlfRunTimeException {
protected:
    qlfSystemException() = default;
};

class qlfResourceException : public qlfSystemException {
protected:
    qlfResourceException() = default;
};

class qlfUnavailableResourceException : public qlfResourceException {
public:
    explicit qlfUnavailableResourceException(const char* message);
};

// Stamp the current record with the thrower's line and file, then throw a copy.
[[noreturn]] void qlfThrowRangeException(qlfRangeException exception, uint32_t line, const char* file);
[[noreturn]] void qlfThrowRunTimeException(qlfRunTimeException exception, uint32_t line, const char* file);
[[noreturn]] void qlfThrowUnavailableResourceException(qlfUnavailableResourceException exception,
                                                       uint32_t line, const char* file);

#define QLF_THROW_RANGE(message) qlfThrowRangeException(qlfRangeException(message), __LINE__, __FILE__)
#define QLF_THROW_RUN_TIME(message) \
    qlfThrowRunTimeException(qlfRunTimeException(message), __LINE__, __FILE__)
#define QLF_THROW_UNAVAILABLE_RESOURCE(message) \
    qlfThrowUnavailableResourceException(qlfUnavailableResourceException(message), __LINE__, __FILE__)

// The catch step: opens a record (or reuses the last) holding the catch site's file and line and
// "Exception Handled" (or "!!! exception levels exceeded !!!"), and returns the site's HRESULT:
// the exception's hr, with E_FAIL replaced by its defaultHResult.
HRESULT qlfHandleException(qlfException& exception, const char* file, uint32_t line);

#define QLF_HANDLE_EXCEPTION(exception) qlfHandleException((exception), __FILE__, __LINE__)
