// Push-mode reader internals.
#pragma once

#include "core/internal.hpp"

namespace dalk {

}  // namespace dalk
