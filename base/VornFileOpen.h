#pragma once

#include <string>

// Opens a file by its UTF-8 path as open(2) does (O_RDONLY, O_WRONLY or O_RDWR with O_CREAT, O_TRUNC,
// O_EXCL), never inherited by children: a descriptor, or -1 with errno. On Windows other openers may read,
// write, rename and delete the file meanwhile (FILE_SHARE_DELETE), as on Linux, so a work file can be
// renamed into place while it is open.
int vornOpenFile(const std::string& path, int flags, int mode = 0644);
