#pragma once

// What the three processes share around their node graphs: the initialize
// and execute frames, the nodes that read the project's split data and the
// process's setting element, and the lines that open and close a run.

#include "Ardan_Reconstruction.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_functional.hpp"
#include "kelo_geometry.hpp"
#include "kelo_runtime.hpp"
#include "kelo_serialization.hpp"
#include "kelo_stream.hpp"
#include "kelo_string.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ardan {

using Kelo::Literals::operator""_u8;

class ProcessFrame {
public:
	// The member named process of the root object of the working folder's
	// "caches/split_data.json" (a handle on no node when there is none). A
	// missing or malformed file fails.
	static Kelo::JsonParser read_split_data (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process);

	// The whole JSON document in the file; a file that cannot be read or
	// parsed fails naming it.
	static Kelo::JsonParser read_json_file (const Kelo::String<char> &path);

	// The element "_Tessaray" > process of the merged setting files (a handle
	// on no node when either is missing).
	static Kelo::XmlParser read_setting_element (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process);

	// Inside the body of the node that reads the typed settings, once it has
	// read them: the setting document goes (unless another node still needs
	// it, or values are not released), and the memory it took goes back to
	// the system instead of staying with the process for the whole run.
	template <class SETTING_XML>
	static void release_setting_document (Kelo::SyntaxTree &tree) {
		SETTING_XML *const node = tree.take (Kelo::ARGVAR<SETTING_XML>);
		if (node == nullptr)
			return;
		node->mSettingXml = Kelo::XmlParser ();
		return_free_memory ();
	}

	// The free memory of the heap back to the system.
	static void return_free_memory () noexcept;

	// The empty line, the banner, the build line and the "in " line of a run;
	// returns the start time.
	static Kelo::TimePoint open_run (const Kelo::Plain<char> &banner, const Kelo::Plain<char> &build_date, const Kelo::Plain<char> &build_time, const Kelo::String<char> &working_name, const Kelo::String<char> &working_path);

	// The time line, "all done" and the empty line.
	static void close_run (const Kelo::TimePoint &start);

	// job (i) for i = 0 .. count - 1 on a team of one thread per hardware
	// thread (the caller among them), one index at a time to whichever thread
	// is free. The first failure is kept, no further index is handed out, and
	// it is thrown again once every thread has returned.
	template <class JOB>
	static void parallel_items (const __int64 &count, const JOB &job) {
		parallel_items (0, count, job);
	}

	// The same on at most threads threads (below 1: one per hardware thread).
	template <class JOB>
	static void parallel_items (const __int64 &threads_wanted, const __int64 &count, const JOB &job) {
		if (count <= 0)
			return;
		const __int64 available = Kelo::RuntimeProc::thread_concurrency ();
		const __int64 threads = std::clamp (threads_wanted > 0 ? std::min (threads_wanted, available) : available, __int64 (1), count);
		std::atomic<__int64> next {0};
		std::atomic<bool> failed {false};
		std::exception_ptr first_failure;
		std::mutex failure_lock;
		const auto work = [&] () {
			while (!failed.load ()) {
				const __int64 i = next.fetch_add (1);
				if (i >= count)
					return;
				try {
					job (i);
				} catch (...) {
					const std::lock_guard<std::mutex> guard (failure_lock);
					if (!first_failure)
						first_failure = std::current_exception ();
					failed.store (true);
				}
			}
		};
		std::vector<std::thread> helpers;
		// A thread that cannot start leaves its share to the others.
		try {
			helpers.reserve (std::size_t (threads - 1));
			for (__int64 i = 1; i < threads; i++)
				helpers.emplace_back (work);
		} catch (...) {
		}
		work ();
		for (auto &i : helpers)
			i.join ();
		if (first_failure)
			std::rethrow_exception (first_failure);
	}

	// job (begin, end) over [0, count) cut into runs of block items (the last
	// one shorter), the runs shared out as parallel_items does.
	template <class JOB>
	static void parallel_runs (const __int64 &threads, const __int64 &count, const __int64 &block, const JOB &job) {
		if (count <= 0)
			return;
		const __int64 runs = (count - 1) / block + 1;
		parallel_items (threads, runs, [&] (const __int64 &run) {
			const __int64 begin = run * block;
			job (begin, std::min (begin + block, count));
		});
	}

	// Puts around a failure that leaves a frame what a user needs to find
	// its cause (the process, the node or action that was running, the file
	// relative to the working folder and, for a file that another process
	// writes, which one), then logs it as one ERROR line.
	static void report_failure (Kelo::Exception &failure, const Kelo::Plain<char> &title, const Kelo::String<char> &working_path, const Kelo::SyntaxTree &tree);

	// The INFO line with which a node's body starts.
	static void log_node (const Kelo::Plain<char> &name);

	// The setting capped by the hardware thread count (a count of zero or
	// below stays as it is).
	static __int64 cap_thread_concurrency (const __int64 &count);

	// Creates the missing folders of each path below the working path.
	static void build_folders (const Kelo::String<char> &working_path, std::initializer_list<Kelo::Plain<char>> folders);

	// "key = value" for a failure that a setting's value caused, the value
	// as it reads back exactly ("mPointCloudPreviewDownSampleSize = 1e-300").
	static std::string setting_text (const char *key, const __int64 &value) noexcept;
	static std::string setting_text (const char *key, const double &value) noexcept;

	// The writer of the text of file, over a buffer of size bytes
	// (mFileWriterBufferSize), capped at what a file may hold. The buffer is
	// a capacity: only the pages written to are ever touched. A text that
	// does not fit fails in the writer with its own text, and the failure
	// names the file and the key with its value; so does a size the buffer
	// refuses.
	static Kelo::TextWriter<unsigned char> text_writer (const Kelo::String<char> &file, const __int64 &size);

	// Runs body and returns what it returns. A failure that leaves it while
	// blamed holds (the setting's value is the cause, such as a size of
	// zero) keeps its own text and names the key and the value around it.
	template <class VALUE, class BODY>
	static decltype (auto) blaming_setting (const char *key, const VALUE &value, const bool &blamed, BODY &&body) {
		try {
			return std::forward<BODY> (body) ();
		} catch (Kelo::Exception &failure) {
			if (blamed)
				failure.about (setting_text (key, value));
			throw;
		}
	}

	// pool.start (threads, job) on the thread-count setting: a count the
	// pool refuses ("count > 0") names the key and its value.
	template <class POOL, class JOB>
	static void start_pool (const POOL &pool, const __int64 &threads, JOB &&job) {
		blaming_setting ("mThreadConcurrency", threads, threads <= 0, [&] () { pool.start (threads, std::forward<JOB> (job)); });
	}
};

// A check of a setting's value where the value is used: a value that cannot
// give a result fails at once with the condition as its text, and the
// failure names the key and the value.
#define dynamic_assert_setting(key, value, ...) dynamic_assert_about (::Ardan::ProcessFrame::setting_text ((key), (value)), __VA_ARGS__)

// A node's constructor requests its dependencies (tree.stack) in a fixed
// order. Some request one node type twice on purpose, once per panorama set
// (the second set of a version 2.0 document) or once per member they read:
// the second request returns the same node and adds no link, so the graph
// stays as it was. They are not slips; leave them where they stand.

// The nodes every process has. A process's node type derives from one of
// these, which holds its value and wires it on the process's own types.

// VAR_mWorkingPath: the input node; its body copies the folder that redo
// handed in.
struct WorkingPathNode {
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;

	explicit WorkingPathNode (Kelo::SyntaxTree &tree) {
		tree.mark_as_iteration ();
		tree.then ([this, &tree] () {
			mWorkingPath = tree.later (Kelo::ARGVAR<Kelo::String<char>>);
		});
	}
};

// CON_mSplitDataJson, on VAR_mWorkingPath: the process's member of the split
// data. Logs nothing.
template <class VAR>
struct SplitDataNode {
	Kelo::JsonParser mSplitDataJson;

	explicit SplitDataNode (Kelo::SyntaxTree &tree, const Kelo::Plain<unsigned char> &process) {
		const VAR &working_path = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([this, &working_path, process] () {
			mSplitDataJson = ProcessFrame::read_split_data (working_path.mWorkingPath, process);
		});
	}
};

// CON_mEnableProcess, on CON_mSplitDataJson: the member is there and not
// null. Logs nothing.
template <class SPLIT>
struct EnableProcessNode {
	bool mEnableProcess = false;

	explicit EnableProcessNode (Kelo::SyntaxTree &tree) {
		const SPLIT &split_data = tree.stack (Kelo::ARGVAR<SPLIT>);
		tree.then ([this, &split_data] () {
			mEnableProcess = split_data.mSplitDataJson.exist ();
		});
	}
};

// CON_mSettingXml, on VAR_mWorkingPath: the process's setting element.
template <class VAR>
struct SettingXmlNode {
	Kelo::XmlParser mSettingXml;

	explicit SettingXmlNode (Kelo::SyntaxTree &tree, const Kelo::Plain<unsigned char> &process) {
		const VAR &working_path = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([this, &working_path, process] () {
			ProcessFrame::log_node ("CON_mSettingXml");
			mSettingXml = ProcessFrame::read_setting_element (working_path.mWorkingPath, process);
		});
	}
};

// CON_mCommonInfo, on CON_mSplitDataJson: the "Common" section beside the
// process's member, read only when that member is there and not null.
template <class SPLIT>
struct CommonInfoNode {
	// "cx" and "cy" of "resolution"
	Kelo::Array<__int64, Kelo::ARGC<2>> mPanoramaResolution;
	bool mHigh = false;
	Kelo::String<unsigned char, Kelo::ARGC<-2>> mVornaType;

	explicit CommonInfoNode (Kelo::SyntaxTree &tree) {
		const SPLIT &split_data = tree.stack (Kelo::ARGVAR<SPLIT>);
		tree.then ([this, &split_data] () {
			ProcessFrame::log_node ("CON_mCommonInfo");
			const Kelo::JsonParser document = split_data.mSplitDataJson.exist () ? split_data.mSplitDataJson.parent () : Kelo::JsonParser ();
			const Kelo::JsonParser common = document.child ("Common"_u8);
			const Kelo::JsonParser resolution = common.child ("resolution"_u8);
			mPanoramaResolution[0] = resolution.child ("cx"_u8).value (__int64 (0));
			mPanoramaResolution[1] = resolution.child ("cy"_u8).value (__int64 (0));
			mHigh = resolution.child ("high"_u8).value (false);
			mVornaType = common.child ("vorna_type"_u8).value (Kelo::String<unsigned char, Kelo::ARGC<-2>> ());
		});
	}
};

// CON_mPanoramaJson, on VAR_mWorkingPath: the panorama list the house
// alignment wrote, parsed whole.
template <class VAR>
struct PanoramaJsonNode {
	Kelo::JsonParser mPanoramaJson;

	explicit PanoramaJsonNode (Kelo::SyntaxTree &tree) {
		const VAR &working_path = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([this, &working_path] () {
			ProcessFrame::log_node ("CON_mPanoramaJson");
			mPanoramaJson = ProcessFrame::read_json_file (working_path.mWorkingPath + Kelo::String<char> ("caches/panorama.json"));
		});
	}
};

// SUB_mToVector: the homogeneous vector of a single-precision point and w
// (1 for a position, 0 for a direction), each component widened exactly.
struct ToVectorNode {
	Kelo::Function<Kelo::Vector<double> (const Kelo::Array<float, Kelo::ARGC<3>> &, const float &)> mToVector;

	explicit ToVectorNode (Kelo::SyntaxTree &tree) {
		tree.mark_as_function ();
		tree.then ([this] () {
			ProcessFrame::log_node ("SUB_mToVector");
			mToVector = decltype (mToVector) ([] (const Kelo::Array<float, Kelo::ARGC<3>> &point, const float &w) {
				return Kelo::Vector<double> (double (point[0]), double (point[1]), double (point[2]), double (w));
			});
		});
	}
};

// The state and the two frames of a process; IMPLEMENT supplies the node
// types, its texts and build stamp, and the requests of its actions:
//   VAR_mWorkingPath, CON_mEnableProcess    node types
//   BANNER, SKIP_TEXT (empty: no skip line)  Kelo::Plain<char>
//   TITLE                                    the process in a failure

//   BUILD_DATE, BUILD_TIME                   of the process's own source
//   ASKS_WORKING_PATH                        initialize also asks for the input
//   request_actions ()                       asks for the actions in order
template <class IMPLEMENT>
class ProcessImplement : public Process {
public:
	// Records the folder and plays just the enable node and what it needs.
	void initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) override {
		reported ([&] () {
			mWorkingPath = Kelo::FileSystemProc::absolute_path (folder);
			mWorkingName = Kelo::FileSystemProc::file_name (folder);
			dynamic_assert (!mWorkingName.empty ());
			const auto &enable = mSyntaxTree.stack (Kelo::ARGVAR<typename IMPLEMENT::CON_mEnableProcess>);
			if constexpr (IMPLEMENT::ASKS_WORKING_PATH)
				mSyntaxTree.stack (Kelo::ARGVAR<typename IMPLEMENT::VAR_mWorkingPath>);
			mSyntaxTree.redo (Kelo::ARGVAR<typename IMPLEMENT::VAR_mWorkingPath>, mWorkingPath);
			mSyntaxTree.play ();
			mEnableProcess = enable.mEnableProcess;
		});
	}

	// Asks for every action before the first clean: the values initialize
	// computed are reused, and a released value cannot be asked for again.
	void execute () override {
		reported ([&] () {
			const Kelo::TimePoint start = ProcessFrame::open_run (IMPLEMENT::BANNER, IMPLEMENT::BUILD_DATE, IMPLEMENT::BUILD_TIME, mWorkingName, mWorkingPath);
			if (mEnableProcess) {
				static_cast<IMPLEMENT &> (*this).request_actions ();
				mSyntaxTree.clean ();
				mSyntaxTree.play ();
			} else if (IMPLEMENT::SKIP_TEXT.size () > 0) {
				Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (IMPLEMENT::SKIP_TEXT);
			}
			ProcessFrame::close_run (start);
		});
	}

	// Runs a frame; a failure leaves it reported. One that is not the
	// library's own leaves as "unknown C++ exception" with its text, as a
	// worker pool's job failure does.
	template <class FRAME>
	void reported (const FRAME &frame) {
		try {
			frame ();
		} catch (Kelo::Exception &failure) {
			ProcessFrame::report_failure (failure, IMPLEMENT::TITLE, mWorkingPath, mSyntaxTree);
			throw;
		} catch (const std::exception &failure) {
			Kelo::Exception converted (Kelo::Plain<char> ("unknown C++ exception"));
			converted.about (failure.what ());
			ProcessFrame::report_failure (converted, IMPLEMENT::TITLE, mWorkingPath, mSyntaxTree);
			converted.raise ();
		}
	}

	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingName;
	bool mEnableProcess = false;
	Kelo::SyntaxTree mSyntaxTree;
};

} // namespace Ardan
