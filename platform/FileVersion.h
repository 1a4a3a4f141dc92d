#pragma once
// A file's fixed version a.b.c.d. Corvane's executables carry it in a version
// record: an ELF note (name "Corvane", type kVersionNoteType) whose 16 bytes
// hold kVersionSignature, kVersionRecordFormat, MS and LS, all 32-bit in the
// host's byte order. The build generates that note from the project version
// (platform/VersionRecord.cpp.in). Any other file has the version 0.0.0.0.
#include <cstdint>
#include <string>
#include <string_view>

// a in the high 16 bits of MS, b in its low 16 bits; c and d likewise in LS.
// 0.0.0.0 stands for a file without a version.
struct TFileVersion {
    uint32_t MS = 0;
    uint32_t LS = 0;
    bool operator==(const TFileVersion&) const = default;
};

constexpr uint32_t kVersionNoteType = 0x53524556;   // "VERS"
constexpr uint32_t kVersionSignature = 0xFEEF04BD;
constexpr uint32_t kVersionRecordFormat = 0x00010000;

constexpr TFileVersion MakeFileVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return {static_cast<uint32_t>(a) << 16 | b, static_cast<uint32_t>(c) << 16 | d};
}

// The version record of the file at a local path text; 0.0.0.0 when the file
// is missing, unreadable, no ELF file or carries no record.
TFileVersion GetFileVersion(const std::string& FileName);
// The same for the bytes of a whole file.
TFileVersion ReadVersionRecord(std::string_view FileBytes);
// "a.b.c.d".
std::string VersionText(const TFileVersion& Version);
