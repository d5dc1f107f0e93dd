#include "ProcessFrame.hpp"

#include "ConsistencyProc.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

namespace Ardan {

using namespace Kelo::Literals;

Kelo::JsonParser ProcessFrame::read_split_data (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const auto data = Kelo::FileSystemProc::load_file (working_path + Kelo::String<char> ("caches/split_data.json"));
	const Kelo::JsonParser document (data);
	return document.child (process);
}

Kelo::XmlParser ProcessFrame::read_setting_element (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const Kelo::XmlParser document = ConsistencyProc::load_Tessaray_setting_xml (working_path);
	return document.child ("_Tessaray"_u8).child (process);
}

Kelo::TimePoint ProcessFrame::open_run (const Kelo::Plain<char> &banner, const Kelo::Plain<char> &build_date, const Kelo::Plain<char> &build_time, const Kelo::String<char> &working_name, const Kelo::String<char> &working_path) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	console.print ();
	console.info (banner);
	console.info (Kelo::Plain<char> ("BUILD-TIME = "), build_date, Kelo::Plain<char> (" "), build_time);
	console.warn (Kelo::Plain<char> ("in "), working_name, Kelo::Plain<char> (" ("), working_path, Kelo::Plain<char> (")"));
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

void ProcessFrame::log_node (const Kelo::Plain<char> &name) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().info (name);
}

__int64 ProcessFrame::cap_thread_concurrency (const __int64 &count) {
	const __int64 available = Kelo::RuntimeProc::thread_concurrency ();
	return available < count ? available : count;
}

void ProcessFrame::build_folders (const Kelo::String<char> &working_path, std::initializer_list<Kelo::Plain<char>> folders) {
	for (const Kelo::Plain<char> &i : folders)
		Kelo::FileSystemProc::build_directory (working_path + Kelo::String<char> (i));
}

} // namespace Ardan
