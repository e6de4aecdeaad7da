/*
 * Computes MD5 by hand and derives version 3 UUIDs from it. UuidV3 prepends the 16 name-space
 * bytes to the name, hashes them with Md5, sets the version and variant bits, and formats the
 * result with Hex in dashed form. Md5 pads the message and folds each 64-byte block into four
 * words.
 */
#include "support/uuid_oracle.h"

#include <cmath>
#include <cstdio>

namespace uuid_oracle {

std::array<std::uint8_t, 16> Md5(const std::string& message) {
  static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::uint32_t table[64];
  for (int i = 0; i < 64; ++i) {
    // Each constant is floor(|sin(i+1)| * 2^32), computed on every call instead of being stored.
    table[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
  std::string data = message;
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  // Padding is 0x80, then zeros up to 56 mod 64, then the bit length in 8 little-endian bytes; an
  // empty message gives one block.
  data += '\x80';
  while (data.size() % 64 != 56) data += '\0';
  for (int i = 0; i < 8; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xff);

  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      m[i] = 0;
      for (int b = 3; b >= 0; --b) {
        // Words are read little-endian: bytes 01 02 03 04 give 0x04030201.
        m[i] = (m[i] << 8) | static_cast<unsigned char>(data[chunk + 4 * i + b]);
      }
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      f = f + a + table[i] + m[g];
      a = d;
      d = c;
      c = b;
      // Left rotation; no shift is ever 0 or 32, so both shifts stay defined.
      b = b + ((f << kShift[i]) | (f >> (32 - kShift[i])));
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::array<std::uint8_t, 16> digest;
  // Digest bytes come out of h[0]..h[3], low byte first.
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string Hex(const std::array<std::uint8_t, 16>& bytes, bool dashes) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Version 3 in the ISO OID name space 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
std::string UuidV3(const std::string& name) {
  const unsigned char kOidSpace[16] = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::array<std::uint8_t, 16> hash = Md5(std::string(reinterpret_cast<const char*>(kOidSpace), 16) + name);
  // Byte 6's high nibble becomes 3, the version; byte 8's top two bits become 10, the variant.
  hash[6] = static_cast<std::uint8_t>((hash[6] & 0x0f) | 0x30);
  hash[8] = static_cast<std::uint8_t>((hash[8] & 0x3f) | 0x80);
  return Hex(hash, true);
}

}  // namespace uuid_oracle
