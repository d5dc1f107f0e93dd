// Peak resident memory of this program, for the benchmarks that report it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench_memory {

// The peak resident size (VmHWM) in MiB since the start or the last reset,
// 0 when the kernel does not say. It is kept per address space, so it
// starts afresh at exec.
inline double peak_mib () {
	std::ifstream status ("/proc/self/status");
	for (std::string line; std::getline (status, line);)
		if (line.rfind ("VmHWM:", 0) == 0)
			return std::atof (line.c_str () + 6) / 1024;
	return 0;
}

} // namespace bench_memory
