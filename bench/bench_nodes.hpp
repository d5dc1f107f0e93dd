#pragma once

// The node times of a process run, from its output as it arrives: a line
// that names a node ("CON_…", "SUB_…", "ACT_…") starts that node and ends the
// one before, so a node's time runs from its line to the next node's.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace bench_nodes {

using Clock = std::chrono::steady_clock;

class NodeTimes {
public:
	explicit NodeTimes (const Clock::time_point &start) : mNodeStart (start) {}

	// Takes the bytes read at now; each whole line, without its trailing
	// '\r' and spaces, goes to on_line.
	template <class ON_LINE>
	void feed (const char *bytes, const std::size_t &size, const Clock::time_point &now, ON_LINE &&on_line) {
		mPending.append (bytes, size);
		for (std::size_t end; (end = mPending.find ('\n')) != std::string::npos;) {
			std::string line = mPending.substr (0, end);
			mPending.erase (0, end + 1);
			while (!line.empty () && (line.back () == '\r' || line.back () == ' '))
				line.pop_back ();
			if (line.rfind ("CON_", 0) == 0 || line.rfind ("SUB_", 0) == 0 || line.rfind ("ACT_", 0) == 0) {
				close_node (now);
				mNode = line;
			}
			on_line (line);
		}
	}

	void feed (const char *bytes, const std::size_t &size, const Clock::time_point &now) {
		feed (bytes, size, now, [] (const std::string &) {});
	}

	// Ends the last node at now; the seconds per node name.
	const std::map<std::string, double> &finish (const Clock::time_point &now) {
		close_node (now);
		mNode.clear ();
		return mSeconds;
	}

private:
	void close_node (const Clock::time_point &now) {
		if (!mNode.empty ())
			mSeconds[mNode] += std::chrono::duration<double> (now - mNodeStart).count ();
		mNodeStart = now;
	}

	std::string mPending;
	std::string mNode;
	Clock::time_point mNodeStart;
	std::map<std::string, double> mSeconds;
};

} // namespace bench_nodes
