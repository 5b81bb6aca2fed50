// Folders made for their owner only.
#pragma once

#include <string>

// Creates the missing folders above the file at path, each readable and writable by its owner
// only: 0, or the errno of the first that could not be made.
int CreatePrivateFolders(const std::string& filePath);
// Creates the folder, readable and writable by its owner only, unless it exists: 0, or the errno
// of the failure.
int CreatePrivateFolder(const std::string& folder);
