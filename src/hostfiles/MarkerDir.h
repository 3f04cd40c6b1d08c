// Marker-file folders: numbered folders under DataDir holding one 20-byte file per marked stock.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// The price, little-endian bit for bit, and sixteen zero bytes.
std::string MarkerBytes(float price);

// One OrvDIR call on plain values; the result that goes into the last result slot.
float RunMarker(const std::string& dataDir, std::int32_t set, std::int32_t op, const std::string& code,
                float price);

}  // namespace orv
