#include "foundation/qlf_exception.h"

#include <cstring>

namespace {

// Copies at most size - 1 characters and terminates; a null text gives the empty text.
template <size_t size>
void CopyCut(char (&field)[size], const char* text)
{
    const size_t length = text == nullptr ? 0 : strnlen(text, size - 1);
    std::memcpy(field, text == nullptr ? "" : text, length);
    field[length] = '\0';
}

template <typename Exception>
[[noreturn]] void StampAndThrow(Exception& exception, uint32_t line, const char* file)
{
    exception.setLine(line);
    exception.setFile(file);
    throw exception;
}

}  // namespace

qlfException::qlfException()
{
    setTypeName("qlfException (more specific exception should be used)");
    CopyCut(records[0].file, "<exception was never thrown>");
}

void qlfException::setTypeName(const char* name)
{
    CopyCut(typeName, name);
}

void qlfException::setLine(uint32_t line, uint32_t index)
{
    if (index == kCurrentLevel)
        index = level;
    if (index < kLevelCount)
        records[index].line = line;
}

void qlfException::setFile(const char* file, uint32_t index)
{
    if (index == kCurrentLevel)
        index = level;
    if (index < kLevelCount)
        CopyCut(records[index].file, file);
}

void qlfException::setMessage(const char* message, uint32_t index)
{
    if (index == kCurrentLevel)
        index = level;
    if (index < kLevelCount)
        CopyCut(records[index].message, message);
}

bool qlfException::pushLevel()
{
    if (level + 1 >= kLevelCount)
        return false;
    ++level;
    return true;
}

qlfRunTimeException::qlfRunTimeException(const char* message)
{
    setNameAndMessage("qlfRunTimeException", message);
}

void qlfRunTimeException::setNameAndMessage(const char* typeName, const char* message)
{
    setTypeName(typeName);
    setMessage(message);
}

qlfRangeException::qlfRangeException(const char* message)
{
    setNameAndMessage("qlfRangeException", message);
}

qlfUnavailableResourceException::qlfUnavailableResourceException(const char* message)
{
    setNameAndMessage("qlfUnavailableResourceException", message);
}

void qlfThrowRangeException(qlfRangeException exception, uint32_t line, const char* file)
{
    StampAndThrow(exception, line, file);
}

void qlfThrowRunTimeException(qlfRunTimeException exception, uint32_t line, const char* file)
{
    StampAndThrow(exception, line, file);
}

void qlfThrowUnavailableResourceException(qlfUnavailableResourceException exception, uint32_t line,
                                          const char* file)
{
    StampAndThrow(exception, line, file);
}

HRESULT qlfHandleException(qlfException& exception, const char* file, uint32_t line)
{
    const bool opened = exception.pushLevel();
    exception.setFile(file);
    exception.setLine(line);
    exception.setMessage(opened ? "Exception Handled" : "!!! exception levels exceeded !!!");
    const HRESULT hr = exception.getHResult();
    return hr == E_FAIL ? exception.defaultHResult() : hr;
}
