#include "ProcessFrame.hpp"

#include "ConsistencyProc.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

namespace Ardan {

using namespace Kelo::Literals;

Kelo::JsonParser ProcessFrame::read_split_data (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const auto r1x = Kelo::FileSystemProc::load_file (working_path + Kelo::String<char> ("caches/split_data.json"));
	const Kelo::JsonParser r2x (r1x);
	return r2x.child (process);
}

Kelo::XmlParser ProcessFrame::read_setting_element (const Kelo::String<char> &working_path, const Kelo::Plain<unsigned char> &process) {
	const Kelo::XmlParser r1x = ConsistencyProc::load_Tessaray_setting_xml (working_path);
	return r1x.child ("_Tessaray"_u8).child (process);
}

Kelo::TimePoint ProcessFrame::open_run (const Kelo::Plain<char> &banner, const Kelo::Plain<char> &build_date, const Kelo::Plain<char> &build_time, const Kelo::String<char> &working_name, const Kelo::String<char> &working_path) {
	auto &r1x = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	r1x.print ();
	r1x.info (banner);
	r1x.info (Kelo::Plain<char> ("BUILD-TIME = "), build_date, Kelo::Plain<char> (" "), build_time);
	r1x.warn (Kelo::Plain<char> ("in "), working_name, Kelo::Plain<char> (" ("), working_path, Kelo::Plain<char> (")"));
	return Kelo::TimePoint::now ();
}

void ProcessFrame::close_run (const Kelo::TimePoint &start) {
	const Kelo::TimePoint r1x = Kelo::TimePoint::now ();
	const auto r2x = ConsistencyProc::compute_duration_text (start, r1x);
	auto &r3x = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	r3x.warn (Kelo::Plain<char> ("total time costs : "), r2x);
	r3x.info (Kelo::Plain<char> ("all done"));
	r3x.print ();
}

void ProcessFrame::log_node (const Kelo::Plain<char> &name) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().info (name);
}

__int64 ProcessFrame::cap_thread_concurrency (const __int64 &count) {
	const __int64 r1x = Kelo::RuntimeProc::thread_concurrency ();
	return r1x < count ? r1x : count;
}

void ProcessFrame::build_folders (const Kelo::String<char> &working_path, std::initializer_list<Kelo::Plain<char>> folders) {
	for (const Kelo::Plain<char> &i : folders)
		Kelo::FileSystemProc::build_directory (working_path + Kelo::String<char> (i));
}

} // namespace Ardan
