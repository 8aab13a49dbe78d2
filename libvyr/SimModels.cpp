// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimModels.h"

#include <iterator>

namespace vyrsim {
namespace {

// Each mode gives its name, its pixel rate in hertz and its read noise in electrons. Both KX
// models share this table.
constexpr ReadoutMode kKxModes[] = {
    {"High Quality", 8.0e6, 7.0},
    {"Fast Readout", 40.0e6, 15.0},
    {"Low Noise", 2.0e6, 4.5},
};

constexpr ReadoutMode kLbModes[] = {
    {"Normal", 10.0e6, 11.0},
};

// Entries follow ModelSpec's field order. Each modeCount comes from std::size of its mode array,
// so adding a mode needs no count change. The LB-512 has all five feature flags off.
constexpr ModelSpec kModels[] = {
    {"KX-4096", 0x0111,   "Vyr KX-4096 cooled CCD camera, 4096 x 4096, USB",
     "KX4",     4096,     4096,
     48,        20,       16,
     8,         kKxModes, static_cast<int>(std::size(kKxModes)),
     true,      true,     true,
     true,      true,     50.0,
     1.4,       1000.0,   0.5,
     20.0,      1.6},
    {"KX-1024", 0x0112,   "Vyr KX-1024 cooled CCD camera, 1024 x 1024, USB",
     "KX1",     1024,     1024,
     24,        12,       8,
     4,         kKxModes, static_cast<int>(std::size(kKxModes)),
     true,      true,     true,
     true,      true,     45.0,
     1.2,       900.0,    0.4,
     15.0,      1.3},
    {"LB-512", 0x0121,   "Vyr LB-512 basic cooled CCD camera, 512 x 512, USB",
     "LB5",    512,      512,
     8,        4,        4,
     4,        kLbModes, static_cast<int>(std::size(kLbModes)),
     false,    false,    false,
     false,    false,    30.0,
     2.0,      600.0,    1.0,
     12.0,     1.2},
};

}  // namespace

// A linear, case-sensitive search on the exact name. It returns a pointer into the static table,
// valid for the whole run, or nullptr when nothing matches.
const ModelSpec* FindModel(std::string_view name) {
    for (const ModelSpec& m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

}  // namespace vyrsim
