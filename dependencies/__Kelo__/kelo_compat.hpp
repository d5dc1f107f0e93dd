#pragma once

// The library's 64-bit integer spelling.
using __int64 = long long;

// Symbols a host may link against (exception types, process interface, factories).
#define KELO_EXPORT __attribute__ ((visibility ("default")))
