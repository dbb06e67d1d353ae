// Link reading; the declarations live in os.hpp.
#pragma once

#include "os/os.hpp"
