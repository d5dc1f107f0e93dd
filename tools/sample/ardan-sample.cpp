// ardan-sample: writes one synthetic scan project, every input of the
// three processes, rendered analytically from a scene of known rooms, and
// the truth file that tells what the processes should find.

#include "ardan_build_stamp.hpp"
#include "sample_project.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <getopt.h>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The ranges given here are enforced one by one in main's switch, while the defaults come from
// sample::Options, so a changed limit or default has to be changed in this text as well.
constexpr const char USAGE[] =
	"Usage: ardan-sample FOLDER [options]\n"
	"\n"
	"Writes a synthetic scan project into FOLDER (created when missing): the\n"
	"inputs of house alignment, point cloud and colouring, rendered from a\n"
	"scene of rooms with known walls, colours and cameras, and the truth file\n"
	"sample_truth.json that tests compare the processes' results with. The\n"
	"same options give the same bytes, at any thread count.\n"
	"\n"
	"Scene:\n"
	"  --layout NAME       box, l, two-rooms or two-floors (default two-rooms)\n"
	"  --yaw DEG           yaw of the rooms about the world's z axis (default 27)\n"
	"  --offset X,Y,Z      position of the room frame's origin in the world, in\n"
	"                      metres (default 3.5,-2.25,0.4)\n"
	"  --seed N            camera places, headings, tilts and noise (default 1)\n"
	"Cameras:\n"
	"  --panoramas N       panorama count, shared out over the rooms (default 4)\n"
	"  --height M          camera height above the floor, 1.3 to 1.7 (default 1.55)\n"
	"  --height-spread M   each camera's height varies by up to M (default 0)\n"
	"  --tilt DEG          largest tilt of a camera from upright (default 0)\n"
	"  --exposure F        per-panorama exposure change: gains between 1-F and\n"
	"                      1+F, alternating in sign (default 0)\n"
	"Files:\n"
	"  --width W           panorama width in pixels, even, 64 to 8192; height W/2;\n"
	"                      also the size of the 16-bit depth maps (default 1024)\n"
	"  --cloud-width W     width of the grid each depth-map cloud is sampled on,\n"
	"                      even, 16 to 8192; one point per cell (default 256)\n"
	"  --vision-version V  caches/vision.json version, 1.0 or 2.0 (default 1.0);\n"
	"                      2.0 also writes \"sweepLocations2\" (the same panoramas)\n"
	"  --vorna-type T      \"vorna_type\" of caches/split_data.json (default slam)\n"
	"  --noise M           noise of the depth-map cloud points along their rays,\n"
	"                      standard deviation in metres (default 0)\n"
	"  --image-noise L     noise of the colour images, in levels (default 0)\n"
	"  --size NAME         default, or bench: 24 panoramas of width 2048 and\n"
	"                      cloud width 1024 (about 12 million points); options\n"
	"                      given on their own still win\n"
	"Run:\n"
	"  --threads N         worker threads (default: every core)\n"
	"  --force             write into a folder that is not empty: the files this\n"
	"                      tool writes are replaced, every other file stays (a\n"
	"                      stored caches/floorplan/house_matrix.json too, which\n"
	"                      the house alignment then keeps: delete it to align anew)\n"
	"  --version           show the module's build stamp\n"
	"  -h, --help          show this text\n"
	"\n"
	"Exit status: 0 when the project was written, 1 when it could not be\n"
	"(folder not empty without --force, not writable), 2 on a usage error.\n";

// Returns the status so that a caller can print and leave with a single return statement.
int usage_error (const std::string &text) {
	std::fprintf (stderr, "ardan-sample: %s\nTry 'ardan-sample --help'.\n", text.c_str ());
	return 2;
}

// Accepts the text only when strtod consumes all of it: "1.5" passes, "1.5m" does not. On failure
// value keeps what it held.
bool parse_double (const std::string &text, double &value) {
	if (text.empty ())
		return false;
	char *end = nullptr;
	// strtod sets errno on an error but does not clear it on success, so an older value would look
	// like a failure of this call.
	errno = 0;
	const double parsed = std::strtod (text.c_str (), &end);
	// "1e999" is caught by errno. "nan" and "inf" parse without an error and need isfinite: a NaN
	// would pass the callers' range tests, because both x < 0 and x > 30 are false for it.
	if (errno != 0 || end != text.c_str () + text.size () || !std::isfinite (parsed))
		return false;
	value = parsed;
	return true;
}

// The whole-number twin of parse_double, with the same rules: nothing may follow the digits, and
// value is written only on success.
bool parse_int (const std::string &text, long long &value) {
	if (text.empty ())
		return false;
	char *end = nullptr;
	errno = 0;
	// Base 10 is fixed, so "010" is ten and not an octal eight. A number too large for long long
	// sets errno and is refused.
	const long long parsed = std::strtoll (text.c_str (), &end, 10);
	if (errno != 0 || end != text.c_str () + text.size ())
		return false;
	value = parsed;
	return true;
}

// Needs exactly two commas. For "3.5,-2.25,0.4" a is 3 and b is 9, so the parts are characters 0
// to 2, the five from 4, and the rest from 10.
bool parse_vec3 (const std::string &text, sample::Vec3 &value) {
	const auto a = text.find (',');
	// Without a first comma b becomes npos as well, so the test of b below covers both cases.
	const auto b = a == std::string::npos ? a : text.find (',', a + 1);
	if (b == std::string::npos || text.find (',', b + 1) != std::string::npos)
		return false;
	double x, y, z;
	if (!parse_double (text.substr (0, a), x) || !parse_double (text.substr (a + 1, b - a - 1), y) || !parse_double (text.substr (b + 1), z))
		return false;
	// Assigned only after all three parts have parsed, so a bad third number leaves value as it
	// was.
	value = sample::Vec3 (x, y, z);
	return true;
}

} // namespace

int main (int argc, char **argv) {
	sample::Options options;
	bool force = false;
	// hardware_concurrency may return 0 when the count is unknown; the run then uses one thread.
	int threads = int (std::max (1u, std::thread::hardware_concurrency ()));
	std::string size = "default";
	// Remember which sizes were given explicitly, so that the bench preset fills in just the
	// others.
	bool given_panoramas = false, given_width = false, given_cloud = false;
	// Starts above the range of character codes, so no value here can equal 'h', ':' or '?'.
	enum {
		OPTION_LAYOUT = 256, OPTION_YAW, OPTION_OFFSET, OPTION_SEED, OPTION_PANORAMAS, OPTION_HEIGHT,
		OPTION_HEIGHT_SPREAD, OPTION_TILT, OPTION_EXPOSURE, OPTION_WIDTH, OPTION_CLOUD_WIDTH,
		OPTION_VISION_VERSION, OPTION_VORNA_TYPE, OPTION_NOISE, OPTION_IMAGE_NOISE, OPTION_SIZE,
		OPTION_THREADS, OPTION_FORCE, OPTION_VERSION
	};
	static const option LONG_OPTIONS[] = {
		{"layout", required_argument, nullptr, OPTION_LAYOUT},
		{"yaw", required_argument, nullptr, OPTION_YAW},
		{"offset", required_argument, nullptr, OPTION_OFFSET},
		{"seed", required_argument, nullptr, OPTION_SEED},
		{"panoramas", required_argument, nullptr, OPTION_PANORAMAS},
		{"height", required_argument, nullptr, OPTION_HEIGHT},
		{"height-spread", required_argument, nullptr, OPTION_HEIGHT_SPREAD},
		{"tilt", required_argument, nullptr, OPTION_TILT},
		{"exposure", required_argument, nullptr, OPTION_EXPOSURE},
		{"width", required_argument, nullptr, OPTION_WIDTH},
		{"cloud-width", required_argument, nullptr, OPTION_CLOUD_WIDTH},
		{"vision-version", required_argument, nullptr, OPTION_VISION_VERSION},
		{"vorna-type", required_argument, nullptr, OPTION_VORNA_TYPE},
		{"noise", required_argument, nullptr, OPTION_NOISE},
		{"image-noise", required_argument, nullptr, OPTION_IMAGE_NOISE},
		{"size", required_argument, nullptr, OPTION_SIZE},
		{"threads", required_argument, nullptr, OPTION_THREADS},
		{"force", no_argument, nullptr, OPTION_FORCE},
		{"version", no_argument, nullptr, OPTION_VERSION},
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	// getopt prints nothing itself; ':' and '?' are turned into messages below.
	opterr = 0;
	while (true) {
		// Receives the row of the long option that matched. A short option leaves it at -1, but
		// the one short option, -h, returns before found is used.
		int found = -1;
		const int got = ::getopt_long (argc, argv, ":h", LONG_OPTIONS, &found);
		if (got == -1)
			break;
		if (got == 'h') {
			std::fputs (USAGE, stdout);
			return 0;
		}
		if (got == OPTION_VERSION) {
			std::printf ("ardan-sample BUILD-TIME = %s %s\n", ARDAN_BUILD_DATE, ARDAN_BUILD_TIME);
			return 0;
		}
		// The argument consumed last: for "--yaw 30" this is "30", not the option's name. It is
		// therefore used for messages where no table row is at hand.
		const std::string arg = argv[optind - 1];
		if (got == ':')
			return usage_error (arg.substr (0, arg.find ('=')) + " needs a value");
		if (got == '?')
			return usage_error ("unknown option " + arg);
		// Has to be handled before value is built below: optarg is null for an option that takes
		// no argument, and a std::string must not be constructed from null.
		if (got == OPTION_FORCE) {
			force = true;
			continue;
		}
		// Taken from the table, so an abbreviation that getopt_long accepts, such as "--pan", is
		// reported under its full name, "--panoramas".
		const std::string option_name = std::string ("--") + LONG_OPTIONS[found].name;
		const std::string value = optarg;
		long long n = 0;
		double x = 0;
		// Prints the option, its value and the reason, and gives status 2: "--tilt 40: not an
		// angle from 0 to 30".
		const auto bad = [&] (const char *what) {
			return usage_error (option_name + " " + value + ": " + what);
		};
		switch (got) {
		case OPTION_LAYOUT:
			if (!sample::parse_layout (value, options.mLayout))
				return bad ("not one of box, l, two-rooms, two-floors");
			break;
		case OPTION_YAW:
			if (!parse_double (value, x))
				return bad ("not a number");
			options.mYawDegrees = x;
			break;
		case OPTION_OFFSET:
			// The order matters: parse_vec3 first writes options.mOffset, then the largest
			// absolute coordinate is held to 10000 metres. A refused offset may already be stored,
			// but the program ends there.
			if (!parse_vec3 (value, options.mOffset) || options.mOffset.cwiseAbs ().maxCoeff () > 1e4)
				return bad ("not three numbers X,Y,Z within 10 km");
			break;
		case OPTION_SEED:
			// Negative seeds are refused, so the conversion to unsigned below keeps the number as
			// typed.
			if (!parse_int (value, n) || n < 0)
				return bad ("not a whole number from 0");
			options.mSeed = std::uint64_t (n);
			break;
		case OPTION_PANORAMAS:
			if (!parse_int (value, n) || n < 1 || n > 1000)
				return bad ("not a whole number from 1 to 1000");
			options.mPanoramas = int (n);
			given_panoramas = true;
			break;
		case OPTION_HEIGHT:
			if (!parse_double (value, x) || x < 1.3 || x > 1.7)
				return bad ("not a height from 1.3 to 1.7");
			options.mHeight = x;
			break;
		case OPTION_HEIGHT_SPREAD:
			if (!parse_double (value, x) || x < 0 || x > 0.4)
				return bad ("not a spread from 0 to 0.4");
			options.mHeightSpread = x;
			break;
		case OPTION_TILT:
			if (!parse_double (value, x) || x < 0 || x > 30)
				return bad ("not an angle from 0 to 30");
			options.mTiltDegrees = x;
			break;
		case OPTION_EXPOSURE:
			if (!parse_double (value, x) || x < 0 || x > 0.5)
				return bad ("not a change from 0 to 0.5");
			options.mExposure = x;
			break;
		case OPTION_WIDTH:
			// The image height is half the width, so an odd width would not give an exact 2:1
			// panorama.
			if (!parse_int (value, n) || n < 64 || n > 8192 || n % 2 != 0)
				return bad ("not an even width from 64 to 8192");
			options.mWidth = int (n);
			given_width = true;
			break;
		case OPTION_CLOUD_WIDTH:
			// Even for the same reason as the panorama width: the grid has half as many rows as
			// columns.
			if (!parse_int (value, n) || n < 16 || n > 8192 || n % 2 != 0)
				return bad ("not an even width from 16 to 8192");
			options.mCloudWidth = int (n);
			given_cloud = true;
			break;
		case OPTION_VISION_VERSION:
			// Compared as text, so "1" or "2.00" is refused although the number would be equal.
			if (value != "1.0" && value != "2.0")
				return bad ("not 1.0 or 2.0");
			options.mVersion = value;
			break;
		case OPTION_VORNA_TYPE:
			if (value.find_first_of ("\"\\") != std::string::npos || value.size () > 64)
				return bad ("a short text without quotes or backslashes expected");
			options.mVornaType = value;
			break;
		case OPTION_NOISE:
			if (!parse_double (value, x) || x < 0 || x > 0.5)
				return bad ("not a deviation from 0 to 0.5");
			options.mNoise = x;
			break;
		case OPTION_IMAGE_NOISE:
			if (!parse_double (value, x) || x < 0 || x > 64)
				return bad ("not a deviation from 0 to 64");
			options.mImageNoise = x;
			break;
		case OPTION_SIZE:
			// The name is only stored here. The preset is applied after the loop, so that it does
			// not matter whether --width stands before or after --size.
			if (value != "default" && value != "bench")
				return bad ("not default or bench");
			size = value;
			break;
		case OPTION_THREADS:
			if (!parse_int (value, n) || n < 1 || n > 1024)
				return bad ("not a whole number from 1 to 1024");
			threads = int (n);
			break;
		default:
			return usage_error ("unknown option " + arg);
		}
	}
	// An empty argument gets its own message instead of counting as no folder given.
	if (optind < argc && argv[optind][0] == 0)
		return usage_error ("the folder is empty");
	if (optind + 1 < argc)
		return usage_error ("more than one folder given: " + std::string (argv[optind + 1]));
	const std::string folder = optind < argc ? argv[optind] : "";
	if (folder.empty ())
		return usage_error ("no folder given");
	// "--size bench --width 512" gives 24 panoramas, width 512 and cloud width 1024. The cloud
	// then has at most 24 x 1024 x 512 = 12582912 points, one for each ray that hits.
	if (size == "bench") {
		if (!given_panoramas)
			options.mPanoramas = 24;
		if (!given_width)
			options.mWidth = 2048;
		if (!given_cloud)
			options.mCloudWidth = 1024;
	}
	// Stored so that the truth file names the preset along with the sizes it led to.
	options.mSize = size;

	try {
		const std::filesystem::path path (folder);
		// A trial placement of the cameras, before the folder is looked at: when a room cannot
		// hold its share, this throws and the handler below returns 1 with nothing written.
		sample::check_options (options);
		std::error_code ec;
		// The overloads with an error code return false instead of throwing. A path that does not
		// exist passes both folder tests and is created by write_project.
		if (std::filesystem::exists (path, ec) && !std::filesystem::is_directory (path, ec)) {
			std::fprintf (stderr, "ardan-sample: %s is not a folder\n", folder.c_str ());
			return 1;
		}
		// Files that are already there are not removed under --force; write_project replaces those
		// whose names it writes.
		if (std::filesystem::is_directory (path, ec) && !std::filesystem::is_empty (path, ec)) {
			if (!force) {
				std::fprintf (stderr, "ardan-sample: %s is not empty (--force writes into it)\n", folder.c_str ());
				return 1;
			}
		}
		// A notice, not an error: write_project does not write this file, so a stored matrix
		// outlives the new project around it, and the run goes on.
		if (std::filesystem::exists (path / "caches/floorplan/house_matrix.json", ec))
			std::fprintf (stderr, "ardan-sample: kept %s: the house alignment keeps a stored house matrix (delete it to align anew)\n", (path / "caches/floorplan/house_matrix.json").c_str ());
		// Anything this throws is reported below and gives status 1; files written before the
		// failure stay.
		const sample::Summary summary = sample::write_project (path, options, threads);
		std::printf ("ardan-sample: %s: %s layout, yaw %g degrees, %d panoramas of %dx%d, %lld cloud points\n", folder.c_str (), sample::layout_name (options.mLayout), options.mYawDegrees, options.mPanoramas, options.mWidth, options.mWidth / 2, (long long) summary.mCloudPoints);
	} catch (const std::exception &e) {
		std::fprintf (stderr, "ardan-sample: %s\n", e.what ());
		return 1;
	}
	return 0;
}
