// Command-line host of the reconstruction module: runs the processes on one
// scan-project folder, in the order house alignment, point cloud, colouring.

#include "Ardan_Reconstruction.hpp"
#include "host_memory.hpp"
#include "kelo_debugger.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr const char USAGE[] =
	"Usage: ardan-reconstruct [options] <project-folder> [process...]\n"
	"\n"
	"Runs the reconstruction processes on a scan-project folder, each one\n"
	"factory, initialize, execute, always in the order below. A process that\n"
	"caches/split_data.json does not enable is skipped.\n"
	"\n"
	"Processes (default: all three):\n"
	"  ICPMatrixProcess        house alignment  (also: align)\n"
	"  PointCloudProcess       point cloud      (also: cloud)\n"
	"  PointCloudColorProcess  colouring        (also: colour, color)\n"
	"\n"
	"Options:\n"
	"  --log-folder <dir>  folder of console.log, created when missing\n"
	"                      (default: the current directory)\n"
	"  --no-log            write no log file\n"
	"  -h, --help          show this text\n"
	"\n"
	"Exit status: 0 when every process ran, 1 when one failed (its message\n"
	"goes to standard error and the later ones do not run), 2 on a usage error.\n";

struct PROCESS {
	const char *mName;
	const char *mAlias[2];
	Kelo::StrongRef<Ardan::Process> (*mFactory) ();
};

constexpr PROCESS PROCESSES[] = {
	{"ICPMatrixProcess", {"align", nullptr}, &Ardan::create_ICPMatrixProcess},
	{"PointCloudProcess", {"cloud", nullptr}, &Ardan::create_PointCloudProcess},
	{"PointCloudColorProcess", {"colour", "color"}, &Ardan::create_PointCloudColorProcess},
};

constexpr int PROCESS_COUNT = int (sizeof (PROCESSES) / sizeof (PROCESSES[0]));

int find_process (const std::string_view &name) {
	for (int i = 0; i < PROCESS_COUNT; i++) {
		if (name == PROCESSES[i].mName)
			return i;
		for (const char *alias : PROCESSES[i].mAlias)
			if (alias != nullptr && name == alias)
				return i;
	}
	return -1;
}

int usage_error (const char *what, const char *arg) {
	std::fprintf (stderr, "ardan-reconstruct: %s%s\nTry 'ardan-reconstruct --help'.\n", what, arg);
	return 2;
}

// The folder without trailing separators: its last component is the
// project's name. A folder of separators only stays "/".
std::string project_folder (std::string folder) {
	while (folder.size () > 1 && folder.back () == '/')
		folder.pop_back ();
	return folder;
}

} // namespace

int main (int argc, char **argv) {
	ardan_host::keep_freed_memory ();
	std::string folder;
	std::string log_folder = ".";
	bool selected[PROCESS_COUNT] = {};
	bool any_selected = false;
	bool have_folder = false;
	for (int i = 1; i < argc; i++) {
		const std::string_view arg = argv[i];
		if (arg == "-h" || arg == "--help") {
			std::fputs (USAGE, stdout);
			return 0;
		}
		if (arg == "--no-log") {
			log_folder.clear ();
		} else if (arg == "--log-folder") {
			if (i + 1 >= argc || argv[i + 1][0] == 0)
				return usage_error ("--log-folder needs a folder", "");
			log_folder = argv[++i];
		} else if (arg.size () > 1 && arg[0] == '-') {
			return usage_error ("unknown option ", argv[i]);
		} else if (!have_folder) {
			if (arg.empty ())
				return usage_error ("the project folder is empty", "");
			folder = project_folder (argv[i]);
			have_folder = true;
		} else {
			const int process_index = find_process (arg);
			if (process_index < 0)
				return usage_error ("unknown process ", argv[i]);
			selected[process_index] = true;
			any_selected = true;
		}
	}
	if (!have_folder)
		return usage_error ("no project folder given", "");

	try {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		if (!log_folder.empty ())
			Kelo::FileSystemProc::build_directory (Kelo::String<char> (log_folder.c_str ()));
		console.set_log_folder (Kelo::String<char> (log_folder.c_str ()));
		const Kelo::String<char> folder_path (folder.c_str ());
		for (int i = 0; i < PROCESS_COUNT; i++) {
			if (any_selected && !selected[i])
				continue;
			Kelo::StrongRef<Ardan::Process> process = PROCESSES[i].mFactory ();
			process.to ().initialize (folder_path);
			process.to ().execute ();
		}
	} catch (const Kelo::Exception &e) {
		std::fprintf (stderr, "ardan-reconstruct: %s\n", e.describe ().c_str ());
		return 1;
	} catch (const std::exception &e) {
		std::fprintf (stderr, "ardan-reconstruct: %s\n", e.what ());
		return 1;
	}
	return 0;
}
