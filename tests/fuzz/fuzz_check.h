// SPDX-License-Identifier: GPL-3.0-or-later
// What a fuzz target holds to be true of every input: a fault stops it at
// once, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

namespace kestrova::fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace kestrova::fuzz
