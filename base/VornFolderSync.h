#pragma once

#include <string>

// Syncs the folder that holds a path (UTF-8; a bare name's is the current folder): a new name, a rename
// or a removal in it is durable only then. A folder that cannot be synced only loses that guarantee.
void vornSyncFolderOf(const std::string& path);
