// An oracle for the order UUID, written from RFC 1321 (MD5) and RFC 4122
// (version 3 UUIDs) without the library the daemon uses, so that a test
// compares the daemon's UUIDs with an independent computation.
#ifndef NORVALEN_TESTS_SUPPORT_UUID_ORACLE_H_
#define NORVALEN_TESTS_SUPPORT_UUID_ORACLE_H_

#include <array>
#include <cstdint>
#include <string>

namespace uuid_oracle {

// The MD5 digest of `message`.
std::array<std::uint8_t, 16> Md5(const std::string& message);

// Lowercase hexadecimal, with the UUID's dashes when `dashes`.
std::string Hex(const std::array<std::uint8_t, 16>& bytes, bool dashes);

// The version 3 UUID of `name` in the ISO OID name space
// 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
std::string UuidV3(const std::string& name);

}  // namespace uuid_oracle

#endif  // NORVALEN_TESTS_SUPPORT_UUID_ORACLE_H_
