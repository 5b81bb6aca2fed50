// Reading the members of a response body written by the service.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

// The text of the first unqualified member element of that name; nullopt when it is absent.
// An empty element, written as <name/> or <name></name>, gives the empty text.
inline std::optional<std::string> MemberText(const std::string& body, const std::string& name)
{
    if (body.find("<" + name + "/>") != std::string::npos)
        return std::string();
    const std::string open = "<" + name + ">";
    const size_t begin = body.find(open);
    const size_t end = body.find("</" + name + ">", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return std::nullopt;
    return body.substr(begin + open.size(), end - begin - open.size());
}

inline std::vector<unsigned char> Base64Decoded(const std::string& text)
{
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return {};
    const size_t padding = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

inline std::string Base64Encoded(const std::vector<unsigned char>& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}
