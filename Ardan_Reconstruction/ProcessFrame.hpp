#pragma once

// What the three processes share around their node graphs: the nodes that
// read the project's split data and the process's setting element, and the
// lines that open and close a run.

#include "kelo_functional.hpp"
#include "kelo_runtime.hpp"
#include "kelo_serialization.hpp"
#include "kelo_string.hpp"

namespace Ardan {

class ProcessFrame {
public:
	// The member named process of the root object of the working folder's
	// "caches/split_data.json" (a handle on no node when there is none). A
	// missing or malformed file fails.
	static Kelo::JsonParser read_split_data (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process);

	// The element "_Tessaray" > process of the merged setting files (a handle
	// on no node when either is missing).
	static Kelo::XmlParser read_setting_element (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process);

	// The empty line, the banner, the build line and the "in " line of a run;
	// returns the start time.
	static Kelo::TimePoint open_run (const Kelo::Plain<char> &banner, const Kelo::Plain<char> &build_date, const Kelo::Plain<char> &build_time, const Kelo::String<char> &working_name, const Kelo::String<char> &working_path);

	// The time line, "all done" and the empty line.
	static void close_run (const Kelo::TimePoint &start);

	// The wiring of the nodes every process has, for its own node types.
	// VAR_mWorkingPath: an input node whose body copies the folder that
	// redo handed in.
	template <class NODE>
	static void wire_working_path (Kelo::SyntaxTree &tree, NODE &node) {
		tree.mark_as_iteration ();
		tree.then ([&tree, &node] () {
			node.mWorkingPath = tree.later (Kelo::ARGVAR<Kelo::String<char>>);
		});
	}

	// CON_mSplitDataJson, on VAR_mWorkingPath; logs nothing.
	template <class VAR, class NODE>
	static void wire_split_data (Kelo::SyntaxTree &tree, NODE &node, const Kelo::Plain<unsigned char> &process) {
		const VAR &r1x = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([&node, &r1x, process] () {
			node.mSplitDataJson = read_split_data (r1x.mWorkingPath, process);
		});
	}

	// CON_mEnableProcess, on CON_mSplitDataJson: the member is there and
	// not null. Logs nothing.
	template <class SPLIT, class NODE>
	static void wire_enable_process (Kelo::SyntaxTree &tree, NODE &node) {
		const SPLIT &r1x = tree.stack (Kelo::ARGVAR<SPLIT>);
		tree.then ([&node, &r1x] () {
			node.mEnableProcess = r1x.mSplitDataJson.exist ();
		});
	}

	// CON_mSettingXml, on VAR_mWorkingPath.
	template <class VAR, class NODE>
	static void wire_setting_xml (Kelo::SyntaxTree &tree, NODE &node, const Kelo::Plain<unsigned char> &process) {
		const VAR &r1x = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([&node, &r1x, process] () {
			log_node (Kelo::Plain<char> ("CON_mSettingXml"));
			node.mSettingXml = read_setting_element (r1x.mWorkingPath, process);
		});
	}

	// The INFO line with which a node's body starts.
	static void log_node (const Kelo::Plain<char> &name);
};

} // namespace Ardan
