// ardan-sample: writes one synthetic scan project, every input of the
// three processes, rendered analytically from a scene of known rooms, and
// the truth file that tells what the processes should find.

#include "sample_project.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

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
	"  --version V         caches/vision.json version, 1.0 or 2.0 (default 1.0);\n"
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
	"  --force             write into a folder that is not empty (the files and\n"
	"                      folders this tool writes are replaced)\n"
	"  -h, --help          show this text\n"
	"\n"
	"Exit status: 0 when the project was written, 1 when it could not be\n"
	"(folder not empty without --force, not writable), 2 on a usage error.\n";

int usage_error (const std::string &text) {
	std::fprintf (stderr, "ardan-sample: %s\nTry 'ardan-sample --help'.\n", text.c_str ());
	return 2;
}

bool parse_double (const std::string &text, double &value) {
	if (text.empty ())
		return false;
	char *end = nullptr;
	errno = 0;
	const double parsed = std::strtod (text.c_str (), &end);
	if (errno != 0 || end != text.c_str () + text.size () || !std::isfinite (parsed))
		return false;
	value = parsed;
	return true;
}

bool parse_int (const std::string &text, long long &value) {
	if (text.empty ())
		return false;
	char *end = nullptr;
	errno = 0;
	const long long parsed = std::strtoll (text.c_str (), &end, 10);
	if (errno != 0 || end != text.c_str () + text.size ())
		return false;
	value = parsed;
	return true;
}

bool parse_vec3 (const std::string &text, sample::Vec3 &value) {
	const auto a = text.find (',');
	const auto b = a == std::string::npos ? a : text.find (',', a + 1);
	if (b == std::string::npos || text.find (',', b + 1) != std::string::npos)
		return false;
	double x, y, z;
	if (!parse_double (text.substr (0, a), x) || !parse_double (text.substr (a + 1, b - a - 1), y) || !parse_double (text.substr (b + 1), z))
		return false;
	value = sample::Vec3 (x, y, z);
	return true;
}

} // namespace

int main (int argc, char **argv) {
	sample::Options options;
	std::string folder;
	bool force = false;
	int threads = int (std::max (1u, std::thread::hardware_concurrency ()));
	std::string size = "default";
	bool given_panoramas = false, given_width = false, given_cloud = false;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "-h" || arg == "--help") {
			std::fputs (USAGE, stdout);
			return 0;
		}
		if (arg == "--force") {
			force = true;
			continue;
		}
		if (arg.size () > 1 && arg[0] == '-') {
			if (i + 1 >= argc)
				return usage_error (arg + " needs a value");
			const std::string value = argv[++i];
			long long n = 0;
			double x = 0;
			const auto bad = [&] (const char *what) {
				return usage_error (arg + " " + value + ": " + what);
			};
			if (arg == "--layout") {
				if (!sample::parse_layout (value, options.mLayout))
					return bad ("not one of box, l, two-rooms, two-floors");
			} else if (arg == "--yaw") {
				if (!parse_double (value, x))
					return bad ("not a number");
				options.mYawDegrees = x;
			} else if (arg == "--offset") {
				if (!parse_vec3 (value, options.mOffset) || options.mOffset.cwiseAbs ().maxCoeff () > 1e4)
					return bad ("not three numbers X,Y,Z within 10 km");
			} else if (arg == "--seed") {
				if (!parse_int (value, n) || n < 0)
					return bad ("not a whole number from 0");
				options.mSeed = std::uint64_t (n);
			} else if (arg == "--panoramas") {
				if (!parse_int (value, n) || n < 1 || n > 1000)
					return bad ("not a whole number from 1 to 1000");
				options.mPanoramas = int (n);
				given_panoramas = true;
			} else if (arg == "--height") {
				if (!parse_double (value, x) || x < 1.3 || x > 1.7)
					return bad ("not a height from 1.3 to 1.7");
				options.mHeight = x;
			} else if (arg == "--height-spread") {
				if (!parse_double (value, x) || x < 0 || x > 0.4)
					return bad ("not a spread from 0 to 0.4");
				options.mHeightSpread = x;
			} else if (arg == "--tilt") {
				if (!parse_double (value, x) || x < 0 || x > 30)
					return bad ("not an angle from 0 to 30");
				options.mTiltDegrees = x;
			} else if (arg == "--exposure") {
				if (!parse_double (value, x) || x < 0 || x > 0.5)
					return bad ("not a change from 0 to 0.5");
				options.mExposure = x;
			} else if (arg == "--width") {
				if (!parse_int (value, n) || n < 64 || n > 8192 || n % 2 != 0)
					return bad ("not an even width from 64 to 8192");
				options.mWidth = int (n);
				given_width = true;
			} else if (arg == "--cloud-width") {
				if (!parse_int (value, n) || n < 16 || n > 8192 || n % 2 != 0)
					return bad ("not an even width from 16 to 8192");
				options.mCloudWidth = int (n);
				given_cloud = true;
			} else if (arg == "--version") {
				if (value != "1.0" && value != "2.0")
					return bad ("not 1.0 or 2.0");
				options.mVersion = value;
			} else if (arg == "--vorna-type") {
				if (value.find_first_of ("\"\\") != std::string::npos || value.size () > 64)
					return bad ("a short text without quotes or backslashes expected");
				options.mVornaType = value;
			} else if (arg == "--noise") {
				if (!parse_double (value, x) || x < 0 || x > 0.5)
					return bad ("not a deviation from 0 to 0.5");
				options.mNoise = x;
			} else if (arg == "--image-noise") {
				if (!parse_double (value, x) || x < 0 || x > 64)
					return bad ("not a deviation from 0 to 64");
				options.mImageNoise = x;
			} else if (arg == "--size") {
				if (value != "default" && value != "bench")
					return bad ("not default or bench");
				size = value;
			} else if (arg == "--threads") {
				if (!parse_int (value, n) || n < 1 || n > 1024)
					return bad ("not a whole number from 1 to 1024");
				threads = int (n);
			} else {
				return usage_error ("unknown option " + arg);
			}
			continue;
		}
		if (!folder.empty ())
			return usage_error ("more than one folder given: " + arg);
		if (arg.empty ())
			return usage_error ("the folder is empty");
		folder = arg;
	}
	if (folder.empty ())
		return usage_error ("no folder given");
	if (size == "bench") {
		if (!given_panoramas)
			options.mPanoramas = 24;
		if (!given_width)
			options.mWidth = 2048;
		if (!given_cloud)
			options.mCloudWidth = 1024;
	}
	options.mSize = size;

	try {
		const std::filesystem::path path (folder);
		sample::check_options (options);
		std::error_code ec;
		if (std::filesystem::exists (path, ec) && !std::filesystem::is_directory (path, ec)) {
			std::fprintf (stderr, "ardan-sample: %s is not a folder\n", folder.c_str ());
			return 1;
		}
		if (std::filesystem::is_directory (path, ec) && !std::filesystem::is_empty (path, ec)) {
			if (!force) {
				std::fprintf (stderr, "ardan-sample: %s is not empty (--force writes into it)\n", folder.c_str ());
				return 1;
			}
			sample::clear_project (path);
		}
		const sample::Summary summary = sample::write_project (path, options, threads);
		std::printf ("ardan-sample: %s: %s layout, yaw %g degrees, %d panoramas of %dx%d, %lld cloud points\n", folder.c_str (), sample::layout_name (options.mLayout), options.mYawDegrees, options.mPanoramas, options.mWidth, options.mWidth / 2, (long long) summary.mCloudPoints);
	} catch (const std::exception &e) {
		std::fprintf (stderr, "ardan-sample: %s\n", e.what ());
		return 1;
	}
	return 0;
}
