// SPDX-License-Identifier: GPL-3.0-or-later
// Where the FITS writer's file goes: the name is taken literally (brackets, a leading "-" or
// "!" name that file and nothing else), an existing regular file of that name is replaced, a
// device, pipe or link is written through, and a name ending in ".gz" is written
// gzip-compressed. Whatever is not a new or regular file is built in memory first.
#pragma once

#include <fitsio.h>

#include <cstddef>
#include <cstdio>
#include <string>

class FitsOutput {
  public:
    explicit FitsOutput(std::string path);
    ~FitsOutput();
    FitsOutput(const FitsOutput&) = delete;
    FitsOutput& operator=(const FitsOutput&) = delete;

    // Creates the file (a gzip one is first built in memory of about expectedBytes). Sets
    // *status as the library's create does; 0 means *fptr is open.
    void Create(fitsfile** fptr, std::size_t expectedBytes, int* status);

    // After the library has closed the file of `bytes` bytes: writes a file built in memory
    // (compressed for a gzip file). False, with the reason in the debug output, when that failed.
    bool Finish(std::size_t bytes);

  private:
    bool WriteGzip(std::size_t bytes);

    std::string path_;
    bool gzip_;
    bool inMemory_ = false;
    std::FILE* file_ = nullptr;  // the output of a file built in memory
    void* memory_ = nullptr;     // its uncompressed form, grown by the library
    std::size_t memorySize_ = 0;
};
