/*
 * Gives a process the frame around its own work: it reads the JSON and XML input, prints the
 * opening and closing console lines, prepares output folders and writers, and reports a failure.
 * The time open_run returns has to be handed to close_run, which prints the span between them. An
 * exception gathers its context on the way up: text_writer adds the file and the setting, and
 * report_failure adds the step and the process before printing it all as one error.
 */
#include "ProcessFrame.hpp"

#include "ConsistencyProc.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include <malloc.h>

namespace Ardan {

using namespace Kelo::Literals;

Kelo::JsonParser ProcessFrame::read_split_data (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const Kelo::JsonParser document = read_json_file (working_path + Kelo::String<char> ("caches/split_data.json"));
	return document.child (process);
}

Kelo::JsonParser ProcessFrame::read_json_file (const Kelo::String<char> &path) {
	// Loading and parsing both run inside on_file, so a malformed document fails there just as an
	// unreadable file does.
	return Kelo::FileSystemProc::on_file (path, [&] () { return Kelo::JsonParser (Kelo::FileSystemProc::load_file (path)); });
}

Kelo::XmlParser ProcessFrame::read_setting_element (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const Kelo::XmlParser document = ConsistencyProc::load_Tessaray_setting_xml (working_path);
	return document.child ("_Tessaray"_u8).child (process);
}

// Only memory already freed can go back to the system, so large objects have to be released before
// the call.
void ProcessFrame::return_free_memory () noexcept {
	::malloc_trim (0);
}

Kelo::TimePoint ProcessFrame::open_run (const Kelo::Plain<char> &banner, const Kelo::Plain<char> &build_date, const Kelo::Plain<char> &build_time, const Kelo::String<char> &working_name, const Kelo::String<char> &working_path) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	console.print ();
	console.info (banner);
	console.info (Kelo::Plain<char> ("BUILD-TIME = "), build_date, Kelo::Plain<char> (" "), build_time);
	console.warn (Kelo::Plain<char> ("in "), working_name, Kelo::Plain<char> (" ("), working_path, Kelo::Plain<char> (")"));
	// Taken after the opening lines, so printing them is not part of the measured time.
	return Kelo::TimePoint::now ();
}

void ProcessFrame::close_run (const Kelo::TimePoint &start) {
	const Kelo::TimePoint finish = Kelo::TimePoint::now ();
	const auto duration = ConsistencyProc::compute_duration_text (start, finish);
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	console.warn (Kelo::Plain<char> ("total time costs : "), duration);
	console.info (Kelo::Plain<char> ("all done"));
	console.print ();
}

namespace {

// The files through which one process hands its results to the next.
struct HANDOVER {
	// Relative to the working folder and compared as a whole string, so it must be spelled exactly
	// as the path is joined.
	const char *mFile;
	const char *mWriter;
};

constexpr HANDOVER HANDOVERS[] = {
	{"caches/panorama.json", "ICPMatrixProcess (house alignment)"},
	{"caches/reconstruction/chunk.json", "PointCloudProcess (point cloud)"},
	{"caches/reconstruction/final.bin", "PointCloudProcess (point cloud)"},
};

// The node type's own name: "CON_mChunkJson" of "struct Ardan::...::CON_mChunkJson".
std::string step_name (const Kelo::SyntaxTree &tree) {
	const __int64 running = tree.current ();
	// The root is no step of its own: the name stays empty.
	if (running == tree.root_node ())
		return std::string ();
	const auto &type_name = tree.nodes ()[running].mTypeName;
	if (type_name.empty ())
		return std::string ();
	const std::string name (type_name.raw ().self ());
	const std::size_t scope = name.rfind ("::");
	return scope == std::string::npos ? name : name.substr (scope + 2);
}

} // namespace

void ProcessFrame::report_failure (Kelo::Exception &failure, const Kelo::Plain<char> &title, const Kelo::String<char> &working_path, const Kelo::SyntaxTree &tree) {
	failure.in_step (step_name (tree));
	failure.in_process (title.text ());
	const Kelo::Exception::CONTEXT_PACK *const context = failure.context ();
	if (context != nullptr && !context->mFile.empty () && !working_path.empty ()) {
		const std::string folder (working_path.raw ().self ());
		// Copied before rename_file and about change the failure that context belongs to.
		const std::string file = context->mFile;
		const int error = context->mError;
		// The working path has to end in its separator. With /data/house/ the file
		// /data/house/caches/panorama.json becomes caches/panorama.json and finds its row; without
		// the final slash the rest would begin with one and match none.
		if (file.size () > folder.size () && file.compare (0, folder.size (), folder) == 0) {
			const std::string relative = file.substr (folder.size ());
			failure.rename_file (relative);
			for (const HANDOVER &i : HANDOVERS)
				if (error == ENOENT && relative == i.mFile)
					failure.about (std::string ("it is written by ") + i.mWriter + ", which has to run first");
		}
	}
	Kelo::Singleton<Kelo::ConsoleService>::instance ().error (Kelo::String<char> (failure.describe ().c_str ()));
}

void ProcessFrame::log_node (const Kelo::Plain<char> &name) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().info (name);
}

// The smaller of the two: with 8 threads available, 16 gives 8 and 4 gives 4. A count of 0 or
// below comes back unchanged.
__int64 ProcessFrame::cap_thread_concurrency (const __int64 &count) {
	const __int64 available = Kelo::RuntimeProc::thread_concurrency ();
	return available < count ? available : count;
}

std::string ProcessFrame::setting_text (const char *key, const __int64 &value) noexcept {
	try {
		return std::string (key) + " = " + std::to_string (value);
	} catch (...) {
		// Running out of memory gives an empty text, so describing a setting for a failure cannot
		// replace that failure with another.
		return std::string ();
	}
}

std::string ProcessFrame::setting_text (const char *key, const double &value) noexcept {
	try {
		char digits[64] = {};
		// The shortest digits that read back as the same value: 0.1 gives 0.1, where
		// std::to_string would give 0.100000. They need far fewer than 63 characters, so the
		// result's error code is not consulted.
		const auto written = std::to_chars (digits, digits + sizeof (digits) - 1, value);
		return std::string (key) + " = " + std::string (digits, written.ptr);
	} catch (...) {
		return std::string ();
	}
}

Kelo::TextWriter<unsigned char> ProcessFrame::text_writer (const Kelo::String<char> &file, const __int64 &size) {
	const std::string name (file.empty () ? "" : file.raw ().self ());
	// Both texts are made before the try block because the handler needs them too.
	const std::string key = setting_text ("mFileWriterBufferSize", size);
	try {
		// A size at or above the load limit is cut to one below it, while the key still quotes the
		// size as set.
		const __int64 capacity = std::min (size, Kelo::FileSystemProc::load_file_size () - 1);
		Kelo::TextWriter<unsigned char> ret (Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (capacity, Kelo::UNWRITTEN {}));
		ret.about_overflow (name, key);
		return ret;
	} catch (Kelo::Exception &failure) {
		failure.about_file (name.c_str (), 0).about (key);
		// Rethrows the same exception, now carrying the file name and the setting.
		throw;
	}
}

void ProcessFrame::build_folders (const Kelo::String<char> &working_path, std::initializer_list<Kelo::Plain<char>> folders) {
	// Each folder is appended as it stands, with no separator added, and built in the order
	// listed.
	for (const Kelo::Plain<char> &i : folders)
		Kelo::FileSystemProc::build_directory (working_path + Kelo::String<char> (i));
}

} // namespace Ardan
