#pragma once
// Former name of ordered_map.hpp, kept only while the scan still includes it by that name.
#include "support/ordered_map.hpp"
