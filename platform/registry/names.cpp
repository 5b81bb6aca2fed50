/*
 * Checks, splits and case-folds the key and value names of the registry store. The folded paths
 * that ChildRegistryPath builds are the form that RegistryPathWithin compares against the change
 * journal's paths.
 */
#include "platform/registry/names.h"

#include <cstring>

std::string FoldRegistryName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        // Only ASCII A to Z change; every other byte, including non-ASCII bytes, is kept as it is.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

LONG SplitRegistryPath(std::string_view path, std::vector<std::string_view>& segments)
{
    segments.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    size_t start = 0;
    for (;;) {
        // For example, "a\b" gives "a" and "b". A path like "a\", "\a" or "a\\b" yields an empty
        // segment and ERROR_BAD_PATHNAME.
        const size_t end = path.find('\\', start);
        const std::string_view segment =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty())
            return ERROR_BAD_PATHNAME;
        if (segment.size() > REG_MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        segments.push_back(segment);
        if (end == std::string_view::npos)
            return ERROR_SUCCESS;
        start = end + 1;
    }
}

LONG CheckRegistryValueName(const char* name, std::string_view& checked)
{
    if (name == nullptr) {
        checked = {};
        return ERROR_SUCCESS;
    }
    // strnlen stops after REG_MAX_VALUE_NAME + 1 bytes, so an over-long name is never scanned to
    // its end.
    const size_t length = strnlen(name, REG_MAX_VALUE_NAME + 1);
    if (length > REG_MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    checked = std::string_view(name, length);
    return ERROR_SUCCESS;
}

std::string ChildRegistryPath(std::string_view parentPath, std::string_view name)
{
    std::string path(parentPath);
    path += '\\';
    path += FoldRegistryName(name);
    return path;
}

bool RegistryPathWithin(std::string_view path, std::string_view watched)
{
    // The boundary test makes "a\b" lie within "a" while "ab" does not.
    return path.size() >= watched.size() && path.substr(0, watched.size()) == watched &&
           (path.size() == watched.size() || path[watched.size()] == '\\');
}
