#pragma once

// File-system steps of the catalogue: making the event picture folders and
// writing a picture file.

#include <cstdint>
#include <string>
#include <system_error>

namespace QVLib::catalogue {

// Creates the folder and its missing parents unless it is a folder already;
// a failure is logged (the error text, "_" and the path; the value as
// comment) and returned. Never throws.
std::error_code createDirectories(const std::string& path);

// Writes the bytes as the whole file, opened with the fopen mode: 0; -10
// without bytes; -20 when the file cannot be opened; -30 on a short write.
int writeFile(const std::string& path, const uint8_t* bytes, uint64_t size, const char* mode);

}  // namespace QVLib::catalogue
