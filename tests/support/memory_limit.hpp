#pragma once

// Runs a step in a child process whose address space may grow by at most a
// given number of bytes, and measures the peak of its resident memory, so
// that a test sees what a step reserves and what it commits.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace memory_limit {

// The child's exit code for a step that ran out of its address budget.
constexpr int OUT_OF_MEMORY = 3;

// How much more resident memory a step takes under AddressSanitizer (its
// red zones and its quarantine of freed blocks) than in an ordinary build.
#if defined (__SANITIZE_ADDRESS__)
constexpr std::size_t SANITIZER_FACTOR = 2;
#elif defined (__has_feature)
#if __has_feature (address_sanitizer)
constexpr std::size_t SANITIZER_FACTOR = 2;
#else
constexpr std::size_t SANITIZER_FACTOR = 1;
#endif
#else
constexpr std::size_t SANITIZER_FACTOR = 1;
#endif

inline std::size_t mapped_bytes () {
	std::FILE *const file = std::fopen ("/proc/self/statm", "r");
	unsigned long pages = 0;
	if (file != nullptr) {
		if (std::fscanf (file, "%lu", &pages) != 1)
			pages = 0;
		std::fclose (file);
	}
	return std::size_t (pages) * std::size_t (::sysconf (_SC_PAGESIZE));
}

// A line "key: n kB" of /proc/self/status, in bytes; 0 when missing.
inline std::size_t status_bytes (const char *key) {
	std::FILE *const file = std::fopen ("/proc/self/status", "r");
	if (file == nullptr)
		return 0;
	char line[256];
	std::size_t ret = 0;
	const std::size_t n = std::strlen (key);
	while (std::fgets (line, sizeof (line), file) != nullptr) {
		unsigned long kb = 0;
		if (std::strncmp (line, key, n) == 0 && line[n] == ':' && std::sscanf (line + n + 1, "%lu", &kb) == 1)
			ret = std::size_t (kb) * 1024;
	}
	std::fclose (file);
	return ret;
}

// Starts a new peak of resident memory at the current use.
inline void reset_peak () {
	std::FILE *const file = std::fopen ("/proc/self/clear_refs", "w");
	if (file != nullptr) {
		std::fputs ("5", file);
		std::fclose (file);
	}
}

// Runs the step in a child that may map at most address_budget more bytes;
// the step's result (0 to 99) comes back as the child's exit code,
// OUT_OF_MEMORY when it failed to allocate, 100 + n when signal n ended it.
template <class STEP>
int run_limited (const std::size_t &address_budget, STEP &&step) {
	std::fflush (nullptr);
	const pid_t child = ::fork ();
	if (child == 0) {
		int code = 0;
		try {
			const rlimit limit {mapped_bytes () + address_budget, RLIM_INFINITY};
			if (::setrlimit (RLIMIT_AS, &limit) != 0)
				::_exit (99);
			code = step ();
		} catch (const std::bad_alloc &) {
			code = OUT_OF_MEMORY;
		} catch (...) {
			code = 98;
		}
		::_exit (code);
	}
	int status = 0;
	if (child < 0 || ::waitpid (child, &status, 0) != child)
		return -1;
	if (WIFSIGNALED (status))
		return 100 + WTERMSIG (status);
	return WEXITSTATUS (status);
}

// Inside a step: the resident memory the work added at its peak.
template <class WORK>
std::size_t peak_growth (WORK &&work) {
	reset_peak ();
	const std::size_t base = status_bytes ("VmRSS");
	work ();
	const std::size_t peak = status_bytes ("VmHWM");
	return peak > base ? peak - base : 0;
}

inline std::string describe (const int &code) {
	if (code == OUT_OF_MEMORY)
		return "ran out of its address budget";
	if (code >= 100)
		return "killed by signal " + std::to_string (code - 100);
	return "exit code " + std::to_string (code);
}

} // namespace memory_limit
