// Command-line host of the reconstruction module: runs the processes on one
// scan-project folder, in the order house alignment, point cloud, colouring.

#include "Ardan_Reconstruction.hpp"
#include "ardan_build_stamp.hpp"
#include "host_memory.hpp"
#include "kelo_debugger.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Process names, aliases and exit statuses are repeated here by hand: the names must match the
// PROCESSES table, and 0, 1 and 2 the values that main, usage_error and refuse return.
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
	"                      (default: the current directory; the log of the\n"
	"                      run before is kept as console.old.log)\n"
	"  --no-log            write no log file\n"
	"  --version           show the module's build stamp\n"
	"  -h, --help          show this text\n"
	"\n"
	"Exit status: 0 when every process ran, 1 when the folder is not a scan\n"
	"project or a process failed (the failure, with the process, the node,\n"
	"the file and the reason, goes to standard error and console.log, and the\n"
	"later processes do not run), 2 on a usage error or a log folder that\n"
	"cannot be written.\n";

// One row per process: mName and mAlias are what the command line may say, mTitle is what a
// failure message shows, and mFactory makes a fresh object for the run. An unused alias slot holds
// nullptr.
struct PROCESS {
	const char *mName;
	const char *mTitle;
	const char *mAlias[2];
	Kelo::StrongRef<Ardan::Process> (*mFactory) ();
};

// The order of the rows is the order of the run, because main walks the table by index: "cloud
// align" on the command line still runs the alignment first.
constexpr PROCESS PROCESSES[] = {
	{"ICPMatrixProcess", "ICPMatrixProcess (house alignment)", {"align", nullptr}, &Ardan::create_ICPMatrixProcess},
	{"PointCloudProcess", "PointCloudProcess (point cloud)", {"cloud", nullptr}, &Ardan::create_PointCloudProcess},
	{"PointCloudColorProcess", "PointCloudColorProcess (colouring)", {"colour", "color"}, &Ardan::create_PointCloudColorProcess},
};

constexpr int PROCESS_COUNT = int (sizeof (PROCESSES) / sizeof (PROCESSES[0]));

// Gives the row's index, or -1 when nothing matches. The comparison is exact and case-sensitive:
// "color" gives 2, "Color" gives -1.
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

int usage_error (const std::string &what) {
	std::fprintf (stderr, "ardan-reconstruct: %s\nTry 'ardan-reconstruct --help'.\n", what.c_str ());
	return 2;
}

// "ardan-reconstruct: path: reason", and the exit status.
int refuse (const std::string &path, const std::string &reason, const int &status) {
	std::fprintf (stderr, "ardan-reconstruct: %s: %s\n", path.c_str (), reason.c_str ());
	return status;
}

// The folder without trailing separators: its last component is the
// project's name. A folder of separators only stays "/".
std::string project_folder (std::string folder) {
	// "/data/house//" becomes "/data/house". The size test keeps the last character, so "//" ends
	// as "/" and back () is not called on an empty string.
	while (folder.size () > 1 && folder.back () == '/')
		folder.pop_back ();
	return folder;
}

// Why the project folder cannot be run on; empty when it can. Only what no
// process checks itself: everything past this is a process's own failure.
std::string project_refusal (const std::string &folder) {
	struct stat info {};
	// stat follows links, so a link to a project folder is accepted.
	if (::stat (folder.c_str (), &info) != 0)
		return errno == ENOENT ? "no such folder" : std::strerror (errno);
	if (!S_ISDIR (info.st_mode))
		return "not a folder";
	// Only the presence of the file is tested; it is not opened or parsed here.
	if (::stat ((folder + "/caches/split_data.json").c_str (), &info) != 0)
		return "not a scan project: caches/split_data.json is missing";
	return std::string ();
}

// Creates the log folder and checks that a file can be made in it, without
// leaving one (console.log itself is the service's: opening it moves the
// log of the run before aside). Empty when it can be written.
std::string log_folder_refusal (const std::string &folder) {
	struct stat info {};
	// A path that does not exist yet passes this test and is created below.
	if (::stat (folder.c_str (), &info) == 0 && !S_ISDIR (info.st_mode))
		return "not a folder";
	std::string built;
	// Creates each prefix in turn: "/var/log" gives "/var", then "/var/log" once find returns npos
	// and substr takes the whole text. Searching from next + 1 skips position 0, so a leading
	// slash never yields an empty name.
	for (std::size_t next = 0; next != std::string::npos;) {
		next = folder.find ('/', next + 1);
		built = folder.substr (0, next);
		// EEXIST is the normal answer for the parts that are already there. It is also the answer
		// for a plain file of that name, which is why the result is tested with stat after the
		// loop.
		if (::mkdir (built.c_str (), 0777) != 0 && errno != EEXIST)
			return std::string ("cannot be created: ") + std::strerror (errno);
	}
	if (::stat (folder.c_str (), &info) != 0 || !S_ISDIR (info.st_mode))
		return "cannot be created: not a folder";
	// O_TMPFILE opens a file without a name, which vanishes when it is closed.
	int probe = ::open (folder.c_str (), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
	// These codes mean that the kernel or file system does not offer O_TMPFILE, so a named file is
	// tried instead. Other codes, such as EACCES, are already the answer and skip the fallback.
	if (probe < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
		const std::string name = folder + "/.ardan-reconstruct-" + std::to_string (::getpid ()) + ".probe";
		// O_EXCL makes the open fail rather than touch a file that already has this name.
		probe = ::open (name.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (probe >= 0)
			::unlink (name.c_str ());
	}
	// errno still belongs to the failed open here, since unlink runs only after a successful one.
	if (probe < 0)
		return std::string ("cannot be written: ") + std::strerror (errno);
	::close (probe);
	return std::string ();
}

} // namespace

int main (int argc, char **argv) {
	// Set before the processes start to allocate, so that the thresholds hold for their whole run.
	ardan_host::keep_freed_memory ();
	// A write past the file-size limit fails with its reason instead of
	// ending the process.
	std::signal (SIGXFSZ, SIG_IGN);
	std::string log_folder = ".";
	// Starting at 256 keeps these values apart from the character codes that getopt_long also
	// returns, such as 'h' and ':'.
	enum { OPTION_LOG_FOLDER = 256, OPTION_NO_LOG, OPTION_VERSION };
	static const option LONG_OPTIONS[] = {
		{"log-folder", required_argument, nullptr, OPTION_LOG_FOLDER},
		{"no-log", no_argument, nullptr, OPTION_NO_LOG},
		{"version", no_argument, nullptr, OPTION_VERSION},
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	// Silences getopt's own messages. The leading ':' in the option string makes a missing value
	// come back as ':' instead of '?', so the two errors get different texts.
	opterr = 0;
	while (true) {
		const int got = ::getopt_long (argc, argv, ":h", LONG_OPTIONS, nullptr);
		if (got == -1)
			break;
		switch (got) {
		case 'h':
			std::fputs (USAGE, stdout);
			return 0;
		case OPTION_VERSION:
			std::printf ("ardan-reconstruct BUILD-TIME = %s %s\n", ARDAN_BUILD_DATE, ARDAN_BUILD_TIME);
			return 0;
		case OPTION_NO_LOG:
			// An empty folder stands for "no log" from here on. Of --no-log and --log-folder, the
			// one given last wins.
			log_folder.clear ();
			break;
		case OPTION_LOG_FOLDER:
			// "--log-folder=" would otherwise set the empty text that means no log.
			if (optarg[0] == 0)
				return usage_error ("--log-folder needs a folder");
			log_folder = optarg;
			break;
		case ':':
			return usage_error (std::string (argv[optind - 1]).substr (0, std::string (argv[optind - 1]).find ('=')) + " needs a value");
		default:
			return usage_error ("unknown option " + std::string (argv[optind - 1]));
		}
	}
	// getopt_long moves the options in front of the other arguments unless POSIXLY_CORRECT is set,
	// so options may also follow the folder.
	if (optind >= argc)
		return usage_error ("no project folder given");
	if (argv[optind][0] == 0)
		return usage_error ("the project folder is empty");
	const std::string folder = project_folder (argv[optind]);
	// Flags rather than a list: a process named twice, or by name and alias, runs once. With no
	// flag set, all rows run.
	bool selected[PROCESS_COUNT] = {};
	bool any_selected = false;
	for (int i = optind + 1; i < argc; i++) {
		const int process_index = find_process (argv[i]);
		if (process_index < 0)
			return usage_error ("unknown process " + std::string (argv[i]));
		selected[process_index] = true;
		any_selected = true;
	}

	// Tested before the console service gets the folder, so that an unwritable one ends with
	// status 2.
	if (!log_folder.empty ()) {
		if (const std::string refusal = log_folder_refusal (log_folder); !refusal.empty ())
			return refuse ("log folder " + log_folder, refusal, 2);
	}

	// Null until the first process starts; it then points into the static table, so it is still
	// valid in the handlers.
	const char *running = nullptr;
	try {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		console.set_log_folder (Kelo::String<char> (log_folder.c_str ()));
		if (const std::string refusal = project_refusal (folder); !refusal.empty ()) {
			const std::string line = folder + ": " + refusal;
			console.error (Kelo::String<char> (line.c_str ()));
			return refuse (folder, refusal, 1);
		}
		const Kelo::String<char> folder_path (folder.c_str ());
		for (int i = 0; i < PROCESS_COUNT; i++) {
			if (any_selected && !selected[i])
				continue;
			// Set before the factory call, so a failure while the object is being made is reported
			// under its title too.
			running = PROCESSES[i].mTitle;
			// The reference lives for one turn of the loop and is released before the next factory
			// runs. initialize has to come before execute, as it hands over the folder.
			Kelo::StrongRef<Ardan::Process> process = PROCESSES[i].mFactory ();
			process.to ().initialize (folder_path);
			process.to ().execute ();
		}
	} catch (const Kelo::Exception &e) {
		std::fprintf (stderr, "ardan-reconstruct: %s\n", e.describe ().c_str ());
		return 1;
	} catch (const std::exception &e) {
		// Without a running process both extra texts are empty; otherwise the line reads
		// "ardan-reconstruct: PointCloudProcess (point cloud): reason".
		std::fprintf (stderr, "ardan-reconstruct: %s%s%s\n", running != nullptr ? running : "", running != nullptr ? ": " : "", e.what ());
		return 1;
	}
	return 0;
}
