#pragma once

// What a host sees of the module: the process interface and the three
// factories. A host makes a process, calls initialize with the project
// folder, then execute, and lets the last reference go.

#include "kelo_extend.hpp"
#include "kelo_string.hpp"

namespace Ardan {

class KELO_EXPORT Process : public Kelo::Interface {
public:
	// Records the project folder (its own name must not be empty, so no
	// trailing "/") and learns whether the process is enabled for it.
	virtual void initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) = 0;

	// Runs the process on the folder, or logs that it is skipped.
	virtual void execute () = 0;
};

KELO_EXPORT Kelo::StrongRef<Process> create_ICPMatrixProcess ();

KELO_EXPORT Kelo::StrongRef<Process> create_PointCloudProcess ();

KELO_EXPORT Kelo::StrongRef<Process> create_PointCloudColorProcess ();

} // namespace Ardan
