// A new file that takes the place of the one at a path only once it is
// whole: it is written to a file of its own beside that one and renamed over
// it when complete, so that a write that fails on the way (a full disk, a
// file-size limit) leaves the file that was there as it was, and none where
// none was.
#pragma once

#include <cstdio>
#include <string>

class FileReplacement {
public:
    // `utf8Name`: the file's name as given (opened as fileOpenPath gives it).
    explicit FileReplacement(const std::string& utf8Name);
    // Removes the new file unless it took the path's place.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the new file and opens it for writing and reading, as
    // fopen("wb+") opens the path; null with errno set when it cannot be
    // made. It goes where opening the path writes: at the end of the path's
    // symbolic links. A file there must be one that this process may write
    // (as opening it requires); the new file takes its permission bits (and
    // its owner where that can be kept), a new one those of a file created
    // there. Where no file can be made beside it (a directory that may not
    // be written, a name with no room for a suffix) or none may take its
    // place (another's, in a directory with the sticky bit), and for a file
    // that is no regular file, the stream is on the path's file itself,
    // emptied, as fopen("wb+") gives it.
    FILE* open();

    // Puts the new file in the path's place once what was written to
    // `stream` (unless null) has left its buffer; false with errno set when
    // it could not, and the path then holds what it held. The stream stays
    // open, on the file now at the path.
    bool commit(FILE* stream);

private:
    std::string name_;
    // Where the new file goes, and the new file while it is not there
    // (empty: none, or it is written in place).
    std::string target_;
    std::string temporary_;
};
