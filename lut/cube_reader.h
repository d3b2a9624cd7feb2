#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "lut/lut3d.h"

namespace sorvel {

struct CubeFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using CubeFile = std::unique_ptr<std::FILE, CubeFileCloser>;

// Opens path for reading only if it is a regular file; null otherwise.
CubeFile openCubeFile(const char* path, std::string* why = nullptr);

// Reads one 3D table from a .cube file. Returns false, leaving out exactly as
// it was, for anything but one well-formed 3D table; on success out is
// replaced by the new table with a fresh id. When why is given, a refusal
// says there what was wrong (and on which line); nothing is printed.
bool loadCubeLut(const char* path, LUT3D& out, std::string* why = nullptr);
// The same from a file opened with openCubeFile, read to its end.
bool readCubeLut(std::FILE* file, LUT3D& out, std::string* why = nullptr);

// Reads exactly count numbers starting at p into out, each followed by white
// space; after the last only white space and an optional '#' comment may
// follow. Numbers use the C library's strtod syntax in the "C" locale.
bool parseCubeDoubles(const char* p, double* out, int count);

// True when line starts with keyword followed by the end of the line, a space,
// a tab, CR or LF; after then points just past the keyword.
bool cubeKeyword(const char* line, const char* keyword, const char*& after);

}  // namespace sorvel
